#include "latex/latex_meanings.h"

#include "base/cyrillic_letters.h"
#include "base/key_index.h"
#include "input/charset.h"
#include "base/text_search.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace quillmark::latex {

namespace {

using model::CiteForm;

// Row makers, so that the table reads as a list.
constexpr Meaning T(std::string_view name, std::string_view text, std::uint16_t flags = 0) {
  return {name, Act::Text, text, {}, Style::None, 0, 0, flags, 0};
}
// Text as it stands, past the ligatures of ordinary text.
constexpr Meaning L(std::string_view name, std::string_view text) {
  return {name, Act::Literal, text, {}, Style::None, 0, 0, 0, 0};
}
constexpr Meaning Break(std::string_view name, std::uint8_t optional, std::uint16_t flags) {
  return {name, Act::LineBreak, {}, {}, Style::None, 0, optional, flags, 0};
}
// One argument in a style (or in none: the argument as it stands).
constexpr Meaning W(std::string_view name, Style style = Style::None, std::uint8_t skip = 0,
                    std::uint8_t optional = 0) {
  return {name, Act::Wrap, {}, {}, style, skip, optional, 0, 0};
}
// One argument between two texts, in a style.
constexpr Meaning WT(std::string_view name, std::string_view open, std::string_view close,
                     Style style = Style::None, std::uint8_t optional = 0) {
  return {name, Act::Wrap, open, close, style, 0, optional, 0, 0};
}
constexpr Meaning S(std::string_view name, Style style) {
  return {name, Act::Switch, {}, {}, style, 0, 0, 0, 0};
}
// Italic, emphasis and bold, in command (Act::Wrap) or switch form.
constexpr Meaning Italic(std::string_view name, Act act = Act::Wrap) {
  return {name, act, {}, {}, Style::Italic, 0, 0, kItalic, 0};
}
constexpr Meaning Emphasis(std::string_view name, Act act = Act::Wrap) {
  return {name, act, {}, {}, Style::Italic, 0, 0, kItalic | kEmphasis, 0};
}
constexpr Meaning Bold(std::string_view name, Act act = Act::Wrap) {
  return {name, act, {}, {}, Style::Bold, 0, 0, kBold, 0};
}
// An accent's text is what it shows over nothing, as in \~{}.
constexpr Meaning A(std::string_view name, char32_t mark, std::string_view alone = {}) {
  return {name, Act::Accent, alone, {}, Style::None, 0, 0, 0, mark};
}
constexpr Meaning K(std::string_view name, std::uint8_t args, std::uint8_t optional = 0,
                    std::uint16_t flags = 0) {
  return {name, Act::Skip, {}, {}, Style::None, args, optional, flags, 0};
}
constexpr Meaning X(std::string_view name, Act act, std::uint8_t optional = 0, std::uint16_t flags = 0) {
  return {name, act, {}, {}, Style::None, 0, optional, flags, 0};
}
// A row that reads in the form numbered `form` (Act::Define).
constexpr Meaning F(std::string_view name, Act act, std::uint8_t form = 0, std::uint16_t flags = 0) {
  return {name, act, {}, {}, Style::None, form, 0, flags, 0};
}
// A fixed text that drops `args` arguments.
constexpr Meaning TA(std::string_view name, std::string_view text, std::uint8_t args) {
  return {name, Act::Text, text, {}, Style::None, args, 0, 0, 0};
}
// A body of LaTeX with `params` parameters, expanded as a definition is.
constexpr Meaning M(std::string_view name, std::uint8_t params, std::string_view body) {
  return {name, Act::Macro, body, {}, Style::None, params, 0, 0, 0};
}
// A citation command in the form named; its star and notes are the
// citation's own.
constexpr Meaning C(std::string_view name, model::CiteForm form, std::uint16_t flags = 0, std::uint8_t bits = 0) {
  return {name, Act::Cite, {}, {}, Style::None, static_cast<std::uint8_t>(static_cast<std::uint8_t>(form) | bits),
          2, static_cast<std::uint16_t>(flags | kStar), 0};
}
constexpr Meaning N(std::string_view name, std::uint16_t flags = 0) {
  return {name, Act::Nothing, {}, {}, Style::None, 0, 0, flags, 0};
}

// A command that a package provides only where the bibliography has not
// defined it.
constexpr Meaning Provided(Meaning row) {
  row.flags = static_cast<std::uint16_t>(row.flags | kYields);
  return row;
}

// Rows of math: a symbol of a class, an alphabet's command, a switch or
// a row that also means something in math.
constexpr Meaning InMath(Meaning row, MathClass math, Alphabet alphabet = Alphabet::Keep) {
  row.math = math;
  row.alphabet = alphabet;
  return row;
}
constexpr Meaning Sym(std::string_view name, std::string_view text, MathClass math) {
  return InMath(T(name, text), math);
}
constexpr Meaning Font(std::string_view name, Alphabet alphabet, MathClass math = MathClass::Ord,
                       std::uint16_t flags = 0) {
  return InMath({name, Act::MathFont, {}, {}, Style::None, 0, 0, flags, 0}, math, alphabet);
}
// Wrap rows whose argument is text, also in math.
constexpr Meaning InText(Meaning row) {
  row.flags = static_cast<std::uint16_t>(row.flags | kTextArgument);
  return row;
}
constexpr MathClass kOp = MathClass::Op;
constexpr MathClass kBin = MathClass::Bin;
constexpr MathClass kRel = MathClass::Rel;
constexpr MathClass kOpen = MathClass::Open;
constexpr MathClass kClose = MathClass::Close;
constexpr MathClass kInner = MathClass::Inner;
constexpr MathClass kGlue = MathClass::Glue;

// A backslash the text asks to show (\textbackslash, \char92) is one, so
// that what a reader copies from the page is what the bibliography meant.
constexpr std::string_view kBackslash = "\\";

constexpr Meaning kRows[] = {
    // Entry structure: the macros of the default mode.
    X("BibAuthor", Act::Author),
    X("BibTitle", Act::Title),
    X("BibAnnote", Act::Annote),
    X("BibUrl", Act::Url, 0, kWebAddress),
    X("BibSection", Act::Section),
    Emphasis("BibEmph"),
    // GOST's dash between elements: the space before it does not break.
    T("BibDash", "\u00A0\u2014 ", kUnskip | kIgnoreSpaces),
    T("Dash", "\u2009\u2014\u2009", kUnskip | kIgnoreSpaces),
    T("cyrdash", "\u2014"),
    T("newblock", " ", kIgnoreSpaces),
    // Citations of natbib, harvard, chicago and apacite; the renderer
    // decides what each form prints in the bibliography's style.
    C("cite", CiteForm::Cite),
    C("citep", CiteForm::Parenthetic),
    C("citet", CiteForm::Textual),
    C("citealp", CiteForm::BareComma),
    C("citealt", CiteForm::Bare),
    C("citeauthor", CiteForm::Author),
    C("citeyear", CiteForm::Year),
    C("citeyearpar", CiteForm::YearParen),
    C("citeasnoun", CiteForm::Textual),
    C("possessivecite", CiteForm::Possessive),
    C("citeaffixed", CiteForm::Parenthetic, kNoteArgument),
    C("citeN", CiteForm::TextualN),
    C("citeA", CiteForm::CiteA),
    C("citeNP", CiteForm::Bare),
    C("citeyearNP", CiteForm::Year, 0, model::kCiteBare),
    C("shortcite", CiteForm::Short),
    C("shortciteN", CiteForm::ShortTextual),
    K("nocite", 1),
    // harvard's brackets round the year and its "and" (agsm's defaults),
    // which its entries and names write.
    T("harvardyearleft", "("),
    T("harvardyearright", ")"),
    T("harvardleft", "("),
    T("harvardright", ")"),
    T("harvardand", "&"),
    K("bibitem", 1, 1),
    // Links: their addresses are read verbatim; \path and \nolinkurl make none.
    X("url", Act::Url),
    X("nolinkurl", Act::Path),
    X("href", Act::Href),
    X("doi", Act::Doi, 0, kYields),
    X("path", Act::Path),
    T("urlprefix", "URL: "),
    // Fonts, command form.
    InText(Emphasis("emph")),
    InText(Italic("textit")),
    InText(Italic("textsl")),
    InText(Bold("textbf")),
    InText(W("textsc", Style::SmallCaps)),
    InText(W("texttt", Style::Code)),
    InText(W("textsf", Style::Sans)),
    InText(W("textrm")),
    InText(W("textup")),
    InText(W("textmd")),
    InText(W("textnormal")),
    W("underline", Style::Underline),
    W("textsuperscript", Style::Superscript),
    W("textsubscript", Style::Subscript),
    Font("mathrm", Alphabet::Roman),
    Font("mathup", Alphabet::Roman),
    Font("mathit", Alphabet::TextItalic),
    Font("mathnormal", Alphabet::Italic),
    Font("mathbf", Alphabet::Bold),
    Font("mathsf", Alphabet::Sans),
    Font("mathtt", Alphabet::Mono),
    Font("mathcal", Alphabet::Script),
    Font("mathscr", Alphabet::Script),
    Font("mathbb", Alphabet::DoubleStruck),
    Font("mathfrak", Alphabet::Fraktur),
    Font("boldsymbol", Alphabet::BoldItalic),
    Font("bm", Alphabet::BoldItalic),
    Font("operatorname", Alphabet::Roman, kOp, kStar),
    Font("mathop", Alphabet::Roman, kOp),
    Font("mathord", Alphabet::Keep),
    Font("mathbin", Alphabet::Keep, kBin),
    Font("mathrel", Alphabet::Keep, kRel),
    Font("mathopen", Alphabet::Keep, kOpen),
    Font("mathclose", Alphabet::Keep, kClose),
    Font("mathinner", Alphabet::Keep, kInner),
    InText(W("text")),
    InText(W("mbox")),
    InText(W("fbox")),
    InText(W("makebox", Style::None, 0, 2)),
    W("smash", Style::None, 0, 1),
    W("rlap"),
    W("llap"),
    W("natexlab"),
    W("etalchar", Style::Superscript),
    WT("enquote", "\u201C", "\u201D"),
    WT("mkbibquote", "\u201C", "\u201D"),
    T("hyphen", "-"),  // biblatex's hyphen that lets the words after it break
    W("foreignlanguage", Style::None, 1),
    W("textenglish"),
    W("textrussian"),
    W("textukrainian"),
    W("bibinfo", Style::None, 1),
    W("bibfnamefont"),
    W("bibnamefont"),
    W("citenamefont"),
    X("sqrt", Act::Root),
    X("frac", Act::Fraction),
    X("dfrac", Act::Fraction),
    X("tfrac", Act::Fraction),
    InMath(X("left", Act::Delimiter), kOpen),
    InMath(X("right", Act::Delimiter), kClose),
    N("bigl"), N("bigr"), N("Bigl"), N("Bigr"), N("big"), N("Big"), N("displaystyle"), N("textstyle"),
    N("scriptstyle"), N("limits"), N("nolimits"),
    // Fonts, switch form: in force to the end of the group.
    Emphasis("em", Act::Switch),
    InMath(Italic("it", Act::Switch), MathClass::Ord, Alphabet::TextItalic),
    Italic("itshape", Act::Switch),
    Italic("sl", Act::Switch),
    Italic("slshape", Act::Switch),
    InMath(Bold("bf", Act::Switch), MathClass::Ord, Alphabet::Bold),
    Bold("bfseries", Act::Switch),
    S("sc", Style::SmallCaps),
    S("scshape", Style::SmallCaps),
    S("smc", Style::SmallCaps),
    InMath(S("tt", Style::Code), MathClass::Ord, Alphabet::Mono),
    S("ttfamily", Style::Code),
    InMath(S("sf", Style::Sans), MathClass::Ord, Alphabet::Sans),
    S("sffamily", Style::Sans),
    InMath(S("rm", Style::None), MathClass::Ord, Alphabet::Roman),
    InMath(S("cal", Style::None), MathClass::Ord, Alphabet::Script),
    InMath(S("mit", Style::None), MathClass::Ord, Alphabet::Italic),
    N("rmfamily"),
    N("manfnt"),  // the METAFONT logo's font: its letters are the logo
    N("upshape"),
    N("mdseries"),
    N("normalfont"),
    N("tiny"),
    N("scriptsize"),
    N("footnotesize"),
    N("small"),
    N("normalsize"),
    N("large"),
    N("Large"),
    N("LARGE"),
    N("huge"),
    N("Huge"),
    // The babel-bib font hooks and words.
    Italic("btxtitlefont"),
    W("btxjtitlefont"),
    Italic("btxjournalfont"),
    Italic("btxetalfont"),
    W("btxnamefont"),
    W("btxlastnamefont"),
    W("btxauthorfont"),
    W("btxeditorfont"),
    W("btxvolumefont"),
    W("btxurlfont"),
    T("btxetalshort", "et al."),
    T("btxetallong", "et alii"),
    M("btxandshort", 1, "\\btxifgerman{und}{and}"),
    M("btxandlong", 1, "\\btxifgerman{und}{and}"),
    TA("btxandcomma", ",", 1),
    M("btxeditorshort", 1, "\\btxifgerman{Hrsg.}{ed.}"),
    M("btxeditorsshort", 1, "\\btxifgerman{Hrsg.}{eds.}"),
    M("btxeditorlong", 1, "\\btxifgerman{Herausgeber}{editor}"),
    M("btxeditorslong", 1, "\\btxifgerman{Herausgeber}{editors}"),
    M("btxeditionshort", 1, "\\btxifgerman{Aufl.}{ed.}"),
    M("btxeditionlong", 1, "\\btxifgerman{Auflage}{edition}"),
    M("btxvolumeshort", 1, "\\btxifgerman{Bd.}{vol.}"),
    M("btxvolumelong", 1, "\\btxifgerman{Band}{volume}"),
    M("btxnumbershort", 1, "\\btxifgerman{Nr.}{no.}"),
    M("btxnumberlong", 1, "\\btxifgerman{Nummer}{number}"),
    M("btxpageshort", 1, "\\btxifgerman{S.}{p.}"),
    M("btxpagesshort", 1, "\\btxifgerman{S.}{pp.}"),
    M("btxpagelong", 1, "\\btxifgerman{Seite}{page}"),
    M("btxpageslong", 1, "\\btxifgerman{Seiten}{pages}"),
    M("btxinshort", 1, "\\btxifgerman{in:}{in}"),
    M("btxinlong", 1, "\\btxifgerman{in:}{in}"),
    M("btxofseriesshort", 1, "\\btxifgerman{d.\\ Reihe}{of}"),
    M("btxofserieslong", 1, "\\btxifgerman{der Reihe}{of}"),
    M("btxchaptershort", 1, "\\btxifgerman{Kap.}{ch.}"),
    M("btxchapterlong", 1, "\\btxifgerman{Kapitel}{chapter}"),
    M("btxtechrepshort", 1, "\\btxifgerman{Techn.\\ Ber.}{Tech. Rep.}"),
    M("btxtechreplong", 1, "\\btxifgerman{Technischer Bericht}{Technical Report}"),
    M("btxmastthesis", 1, "\\btxifgerman{Diplomarbeit}{Master's thesis}"),
    M("btxphdthesis", 1, "\\btxifgerman{Dissertation}{PhD thesis}"),
    TA("btxurl", "URL", 1),
    // Month names: babel-bib's and the bare ones some styles write.
    T("btxmonjanlong", "January"),
    T("btxmonfeblong", "February"),
    T("btxmonmarlong", "March"),
    T("btxmonaprlong", "April"),
    T("btxmonmaylong", "May"),
    T("btxmonjunlong", "June"),
    T("btxmonjullong", "July"),
    T("btxmonauglong", "August"),
    T("btxmonseplong", "September"),
    T("btxmonoctlong", "October"),
    T("btxmonnovlong", "November"),
    T("btxmondeclong", "December"),
    T("btxmonjanshort", "Jan."),
    T("btxmonfebshort", "Feb."),
    T("btxmonmarshort", "Mar."),
    T("btxmonaprshort", "Apr."),
    T("btxmonmayshort", "May"),
    T("btxmonjunshort", "June"),
    T("btxmonjulshort", "July"),
    T("btxmonaugshort", "Aug."),
    T("btxmonsepshort", "Sept."),
    T("btxmonoctshort", "Oct."),
    T("btxmonnovshort", "Nov."),
    T("btxmondecshort", "Dec."),
    T("bbljan", "January"),
    T("bblfeb", "February"),
    T("bblmar", "March"),
    T("bblapr", "April"),
    T("bblmay", "May"),
    T("bbljun", "June"),
    T("bbljul", "July"),
    T("bblaug", "August"),
    T("bblsep", "September"),
    T("bbloct", "October"),
    T("bblnov", "November"),
    T("bbldec", "December"),
    // jurabib: \jbbibargs{authors}{full name}{role}{rest}{howcited} prints
    // the authors, ": " where there are any, then the rest; \jbdoitem and
    // the label only record (index entries, citation data). Names print
    // "Last, First von, Jr"; the separators and words are its English ones.
    M("jbbibargs", 5, "#1\\ifx\\relax#1\\relax\\else: \\fi#4"),
    K("jbdoitem", 3),
    K("bibAnnoteFile", 1),
    N("bibhowcited"),
    N("bibartperiodhowcited"),
    M("bibnf", 5, "#1\\ifx\\relax#2\\relax\\else, #2\\fi\\ifx\\relax#4\\relax\\else\\ #4\\fi\\ifx\\relax#5\\relax\\else, #5\\fi"),
    M("bibenf", 5, "#1\\ifx\\relax#2\\relax\\else, #2\\fi\\ifx\\relax#4\\relax\\else\\ #4\\fi\\ifx\\relax#5\\relax\\else, #5\\fi"),
    W("bibIMfont"),
    W("bibfnfont"),
    W("biblnfont"),
    W("edfont"),
    W("bibtfont"),
    W("bibapifont"),
    W("bibbtfont"),
    W("bibjtfont"),
    T("Bibetal", " et al."),
    T("bibatsep", "."),
    T("jbaensep", "."),
    T("bibbdsep", ","),
    T("ajtsep", ","),
    T("bibbudcsep", "\u00A0\u2013 "),
    T("Bibbtasep", "/"),
    T("Bibbfsasep", "/"),
    T("Bibbstasep", "/"),
    T("Bibbtesep", "/"),
    T("jbbtasep", "/"),
    T("jbbfsasep", "/"),
    T("jbbstasep", "/"),
    T("jbbtesep", "/"),
    M("editorname", 0, "\\unskip, editor"),
    M("editorsname", 0, "\\unskip, editors"),
    T("editionname", "edition"),
    T("thedname", "th"),
    T("secondedname", "2nd"),
    T("thirdedname", "3rd"),
    T("urldatecomment", "visited on "),
    M("jbedition", 1, "\\unskip\\ #1"),
    M("jbtiafed", 1, "#1"),
    K("jbedafti", 1),
    K("snded", 1),
    K("jbdy", 1),
    W("artvolumeformat"),
    W("pervolumeformat"),
    M("artnumberformat", 1, "\\unskip, Nr.~#1"),
    M("pernumberformat", 1, "\\unskip\\ Nr.~#1"),
    M("peryearformat", 1, "[#1]"),
    W("artyearformat"),  // its delimiters are empty by default
    M("jbPages", 1, "\\unskip, #1"),
    M("jbissn", 1, "\\unskip, ISSN #1"),
    M("volumeformat", 1, "Volume~#1,"),
    M("translator", 3, "\\unskip\\ trans. \\ifx\\relax#2\\relax\\else from the #2 \\fi by #1\\ifx1#3.\\fi"),
    // A collection's editors, their role, its title, volume and title addition.
    M("incolledformat", 5,
      "In \\ifx\\relax#1\\relax\\else#1 #2: \\fi#3\\ifx\\relax#4\\relax\\ifx\\relax#5\\relax\\else.\\fi"
      "\\else\\ifx\\relax#5\\relax\\else, \\fi\\volumeformat{#4}\\fi"),
    K("jbincollcrossref", 2),
    M("jbnote", 2, "\\unskip\\ifx1#1, \\fi#2"),
    K("jbendnote", 1),
    K("bibel", 1),
    // \jburldef{key}{address} records an address that \jburluse{key} prints.
    M("jburldef", 2, "\\expandafter\\def\\csname jburl@#1\\endcsname{\\url{#2}}"),
    M("jburluse", 1, "\u27E8URL: \\csname jburl@#1\\endcsname\u27E9"),
    T("Bibbfsesep", "/"),
    T("Bibbstesep", "/"),
    T("firstedname", "1st"),
    M("jbisbn", 1, "\\unskip, ISBN #1"),
    // babelbib: its hooks take an argument (often empty) that words drop.
    // \btxselectlanguage names the language of the entry's words: German's
    // (german, ngerman) or English's otherwise.
    M("btxifchangecase", 2, "#1"),
    M("btxselectlanguage", 1, "\\def\\btxcurrentlanguage{#1}"),
    M("btxifgerman", 2,
      "\\def\\btxgermanname{german}\\def\\btxngermanname{ngerman}\\ifx\\btxcurrentlanguage\\btxgermanname #1"
      "\\else\\ifx\\btxcurrentlanguage\\btxngermanname #1\\else #2\\fi\\fi"),
    T("btxfallbacklanguage", "english"),
    // The date a web address was visited, in English words.
    M("btxurldatecomment", 1, ", visited on #1"),
    W("btxkeywordlanguage"),
    N("btxurldatefont"),
    N("latintext"),
    T("btxauthorcolon", ":"),
    T("btxfnamespacelong", " "),
    T("btxfnamespaceshort", " "),
    W("btxpublisherfont"),
    W("btxISBNfont"),
    W("btxISSNfont"),
    W("btxfnamefont"),
    W("ifbtxprintISBN"),
    W("ifbtxprintISSN"),
    T("btxISBN", "ISBN"),
    T("btxISSN", "ISSN"),
    TA("btxinserieslong", "in", 1),
    TA("btxinseriesshort", "in", 1),
    M("Btxinlong", 1, "\\btxifgerman{In:}{In}"),
    M("Btxinshort", 1, "\\btxifgerman{In:}{In}"),
    M("Btxtechreplong", 1, "\\btxifgerman{Technischer Bericht}{Technical Report}"),
    TA("Btxtechrepshort", "Tech. Rep.", 1),
    M("Btxvolumelong", 1, "\\btxifgerman{Band}{Volume}"),
    TA("Btxvolumeshort", "Vol.", 1),
    M("Btxnumberlong", 1, "\\btxifgerman{Nummer}{Number}"),
    TA("Btxnumbershort", "No.", 1),
    M("Btxpageslong", 1, "\\btxifgerman{Seiten}{Pages}"),
    M("Btxeditorlong", 1, "\\btxifgerman{Herausgeber}{Editor}"),
    M("Btxeditorslong", 1, "\\btxifgerman{Herausgeber}{Editors}"),
    // An edition by number is an ordinal ("15th edition"), by word as it stands.
    M("btxeditionnumlong", 2, "\\btxifgerman{\\ifnum#1>0 #1.\\else#1\\fi~Auflage}{\\PrintOrdinal{#1}~edition}"),
    M("btxeditionnumshort", 2, "\\btxifgerman{\\ifnum#1>0 #1.\\else#1\\fi~Aufl#2}{\\PrintOrdinal{#1}~ed#2}"),
    M("Btxeditionnumlong", 2, "\\btxifgerman{\\ifnum#1>0 #1.\\else#1\\fi~Auflage}{\\PrintOrdinal{#1}~Edition}"),
    M("Btxeditionnumshort", 2, "\\btxifgerman{\\ifnum#1>0 #1.\\else#1\\fi~Aufl#2}{\\PrintOrdinal{#1}~Ed#2}"),
    // The month's number and the year; a day after the month is dropped.
    M("btxprintmonthyear", 4, "\\APACmonth{#2} #3"),
    // apacite: the parts of an APA reference; a part left empty shows nothing.
    K("APACinsertmetastar", 1),
    T("BPBI", ". "),
    T("BHBI", ".-"),
    M("APACrefYear", 1, "(#1)"),
    M("APACrefYearMonthDay", 3, "(#1\\ifx\\relax#2\\relax\\else, #2\\fi\\ifx\\relax#3\\relax\\else\\ #3\\fi)"),
    W("APACyear"),
    W("APACexlab"),
    F("BCnt", Act::Month, 1),
    X("APACmonth", Act::Month),
    T("BBA", "&"),
    T("BCBT", ","),
    T("BCBL", ","),
    N("BBOQ"),
    N("BBCQ"),
    TA("BOthers", "et al.", 1),
    M("APACrefatitle", 2, "#2"),
    M("APACrefbtitle", 2, "\\textit{#2}"),
    M("APACjournalVolNumPages", 4,
      "\\textit{#1}\\ifx\\relax#2\\relax\\else, \\textit{#2}\\fi\\ifx\\relax#3\\relax\\else(#3)\\fi"
      "\\ifx\\relax#4\\relax\\else, #4\\fi"),
    M("APACaddressPublisher", 2, "\\ifx\\relax#1\\relax#2\\else#1\\ifx\\relax#2\\relax\\else: #2\\fi\\fi"),
    M("APACaddressInstitution", 2, "\\ifx\\relax#1\\relax#2\\else#1\\ifx\\relax#2\\relax\\else: #2\\fi\\fi"),
    M("APACbVolEdTR", 2, "\\ifx\\relax#2\\relax\\else(#2)\\fi"),
    M("APACrefnote", 1, "\\ifx\\relax#1\\relax\\else(#1)\\fi"),
    // A thesis: the school before its address; the type, school and
    // address in parentheses after the title.
    M("APACaddressSchool", 2, "\\ifx\\relax#2\\relax#1\\else#2\\ifx\\relax#1\\relax\\else, #1\\fi\\fi"),
    M("APACtypeAddressSchool", 3,
      "\\ifx\\relax#1#3#2\\relax\\else(\\ifx\\relax#1\\relax\\else#1\\fi"
      "\\ifx\\relax#3\\relax\\else\\ifx\\relax#1\\relax\\else, \\fi#3\\fi"
      "\\ifx\\relax#2\\relax\\else\\ifx\\relax#1#3\\relax\\else, \\fi#2\\fi)\\fi"),
    N("APAChowpublished"),
    // The environments around a web address and a DOI.
    T("APACrefURL", "Retrieved from "),
    T("APACrefURLmsg", "Message posted to "),
    T("BRetrievedFrom", "Retrieved from "),
    T("BMsgPostedTo", "Message posted to "),
    T("BAvailFrom", "Available from "),
    // An edition's ordinal as a word ("Second") stands as written.
    X("PrintOrdinal", Act::Ordinal),
    T("BIn", "In"),
    T("BEDS", "Eds."),
    T("BED", "Ed."),
    T("BEd", "ed."),
    T("BPGS", "pp."),
    T("BPG", "p."),
    T("BVOL", "Vol."),
    T("BVOLS", "Vols."),
    T("BNUM", "No."),
    T("BNUMS", "Nos."),
    T("BTR", "Tech. Rep."),
    T("BCHAP", "chap."),
    T("BUPhD", "Unpublished doctoral dissertation"),
    T("BUMTh", "Unpublished master's thesis"),
    T("BPhD", "Doctoral dissertation"),
    T("BMTh", "Master's thesis"),
    T("bibnodate", "n.d."),
    T("bibcomputersoftwaremanual", "Computer software manual"),
    K("PrintBackRefs", 1),
    N("CurrentBib"),
    N("AX"),
    // ACM's reference format: tags for machines, and fields it shows or
    // leaves out. The show commands are acmart's: other styles (is-alpha,
    // is-plain) define their own where they are undefined.
    W("bibfield", Style::None, 1),
    Provided(W("showarticletitle")),
    Provided(W("shownote")),
    Provided(W("showDOI")),
    Provided(W("showURL")),
    Provided(K("showISSN", 1, 0, kUnskip)),
    Provided(K("showISBNx", 1, 0, kUnskip)),
    Provided(K("showISBNxiii", 1, 0, kUnskip)),
    Provided(K("showLCCN", 1, 0, kUnskip)),
    Provided(K("showCODEN", 1, 0, kUnskip)),
    Provided(WT("showeprint", "arXiv:", "", Style::None, 1)),
    F("urldef", Act::Define, 5),
    // harvard's words inside entries.
    T("harvardand", "&"),
    T("harvardyearleft", "("),
    T("harvardyearright", ")"),
    M("harvardurl", 1, "\\textbf{URL:} \\textit{\\url{#1}}"),
    K("harvardpreambledefs", 1),
    W("harvardpreambletext"),
    // A repeated author (AMS, econ): LaTeX draws a rule 3em long.
    T("bysame", "\u2014\u2014\u2014\u2009"),
    // natbib's number or label in brackets (natdin's \dinatlabel).
    WT("NAT@biblabelnum", "[", "]"),
    // Sorting and language hooks that show nothing.
    K("noopsort", 1),
    K("selectlanguageifdefined", 1),
    K("selectlanguage", 1),
    K("hyphenation", 1),
    K("label", 1),
    F("begin", Act::Environment, 0),
    F("end", Act::Environment, 1),
    K("phantom", 1),
    K("hphantom", 1),
    K("vphantom", 1),
    F("hspace", Act::Glue, 1, kStar),
    K("vspace", 1, 0, kStar),
    K("iflanguage", 1),
    F("input", Act::SkipWord, 0),
    // Spacing and breaks.
    InMath(T(" ", " ", kIgnoreSpaces), kGlue),
    Sym(",", "\u2009", kGlue),
    Sym("thinspace", "\u2009", kGlue),
    // TeX's thick and medium math spaces: 5 and 4 mu of 18 to the em.
    Sym(";", "\u2005", kGlue),
    Sym(":", "\u205F", kGlue),
    Sym(">", "\u205F", kGlue),
    // A negative space takes back the space TeX would put next, in math.
    Sym("!", "", kGlue),
    Sym("negthinspace", "", kGlue),
    Sym("quad", "\u2003", kGlue),
    Sym("qquad", "\u2003\u2003", kGlue),
    Sym("enskip", "\u2002", kGlue),
    Sym("enspace", "\u2002", kGlue),
    Sym("space", " ", kGlue),
    Sym("nobreakspace", "\u00A0", kGlue),
    T("par", " ", kIgnoreSpaces),
    N("-"),
    N("/"),
    N("@"),
    N("*"),
    N("nobreak"),
    N("relax"),
    // IEEEtran's switches of the space between words.
    N("BIBentryALTinterwordspacing"),
    N("BIBentrySTDinterwordspacing"),
    N("leavevmode"),
    N("protect"),
    N("break"),
    N("allowbreak"),
    N("hss"),
    N("hfil"),
    N("hfill"),
    N("hfilneg"),
    N("vfil"),
    N("strut"),
    N("null"),
    N("noindent"),
    N("indent"),
    N("item"),
    N("bgroup"),
    N("egroup"),
    N("frenchspacing"),
    N("nolinebreak"),
    N("linebreak"),
    N("unskip", kUnskip),
    N("ignorespaces", kIgnoreSpaces),
    Break("\\", 1, kStar | kIgnoreSpaces),
    Break("newline", 0, kIgnoreSpaces),
    F("penalty", Act::Number, 0),
    F("spacefactor", Act::Number, 0),
    F("kern", Act::Dimen, 0),
    F("mkern", Act::Dimen, 0),
    F("raise", Act::Dimen, 0),
    F("lower", Act::Dimen, 0),
    F("hskip", Act::Glue, 0),
    F("vskip", Act::Glue, 0),
    F("vrule", Act::Rule, 0),
    F("hrule", Act::Rule, 0),
    F("hbox", Act::Box, 0),
    F("vbox", Act::Box, 0),
    F("char", Act::Char, 0),
    // TeX's conditionals and expansion, as far as a bibliography can know
    // what they test.
    F("ifx", Act::If, kIfx),
    F("ifdefined", Act::If, kIfDefined),
    F("ifcsname", Act::If, kIfCsname),
    F("iffalse", Act::If, kIfFalse),
    F("iftrue", Act::If, kIfTrue),
    F("ifvmode", Act::If, kIfFalse),
    F("ifmmode", Act::If, kIfFalse),
    F("ifinner", Act::If, kIfFalse),
    F("ifhmode", Act::If, kIfTrue),
    F("ifdim", Act::If, kIfDim),
    F("ifnum", Act::If, kIfNum),
    // natbib is read in its author-year mode (natdin's labels print).
    F("ifNAT@numbers", Act::If, kIfFalse),
    X("else", Act::Else),
    X("fi", Act::Fi),
    X("newif", Act::NewIf),
    X("@ifundefined", Act::IfUndefined),
    X("@ifnextchar", Act::IfNextChar),
    // LaTeX's kernel helpers, as the styles' own definitions use them.
    M("@firstofone", 1, "#1"),
    M("@firstoftwo", 2, "#1"),
    M("@secondoftwo", 2, "#2"),
    M("@gobble", 1, ""),
    M("@gobbletwo", 2, ""),
    M("@empty", 0, ""),
    M("@makeother", 1, ""),  // a catcode change, as in \let\do\@makeother
    X("csname", Act::Csname),
    N("endcsname"),
    X("@nameuse", Act::NameUse),
    X("expandafter", Act::ExpandAfter),
    F("makeatletter", Act::MakeAt, 1),
    F("makeatother", Act::MakeAt, 0),
    K("typeout", 1),
    F("language", Act::Number, 0),
    N("begingroup"),
    N("endgroup"),
    N("immediate"),
    N("long"),
    N("global"),
    N("noexpand"),
    // Definitions; skip says which form: 0 \def, 1 \newcommand, 2 \let, 3 a text command
    // default; 4 more in the form of \newcommand that keeps an existing meaning;
    // 5 \urldef\name\url{address}.
    F("def", Act::Define, 0),
    F("gdef", Act::Define, 0),
    F("edef", Act::Define, 0),
    F("xdef", Act::Define, 0),
    F("newcommand", Act::Define, 1, kStar),
    F("renewcommand", Act::Define, 1, kStar),
    F("DeclareRobustCommand", Act::Define, 1, kStar),
    F("providecommand", Act::Define, 4, kStar),
    F("let", Act::Define, 2),
    F("ProvideTextCommandDefault", Act::Define, 3),
    F("DeclareTextCommandDefault", Act::Define, 3),
    // Math.
    X("(", Act::MathOpen),
    X(")", Act::MathClose),
    X("[", Act::MathOpen),
    X("]", Act::MathClose),
    X("ensuremath", Act::Math),
    // Punctuation and symbols.
    Sym("ldots", "\u2026", kInner),
    Sym("dots", "\u2026", kInner),
    T("textellipsis", "\u2026"),
    Sym("cdots", "\u22EF", kInner),
    Sym("vdots", "\u22EE", kInner),
    Sym("ddots", "\u22F1", kInner),
    Sym("dotsc", "\u2026", kInner),
    Sym("dotsb", "\u22EF", kInner),
    T("&", "&"),
    T("%", "%"),
    T("$", "$"),
    T("#", "#"),
    T("_", "_"),
    Sym("{", "{", kOpen),
    Sym("}", "}", kClose),
    T("slash", "/"),
    T("textendash", "\u2013"),
    T("textemdash", "\u2014"),
    T("emdash", "\u2014"),
    T("endash", "\u2013"),
    T("textbar", "|"),
    T("textless", "<"),
    T("textgreater", ">"),
    T("textbackslash", kBackslash),
    T("bs", kBackslash),
    T("textasciitilde", "~"),
    T("textasciicircum", "^"),
    T("textunderscore", "_"),
    T("textbullet", "\u2022"),
    T("textperiodcentered", "\u00B7"),
    T("textquoteleft", "\u2018"),
    T("textquoteright", "\u2019"),
    L("textquotesingle", "'"),  // as it stands: text would make it a closing quote
    T("textquotedblleft", "\u201C"),
    T("textquotedblright", "\u201D"),
    T("textquotedbl", "\""),
    T("lq", "\u2018"),
    T("rq", "\u2019"),
    T("glqq", "\u201E"),
    T("grqq", "\u201C"),
    T("glq", "\u201A"),
    T("grq", "\u2018"),
    T("flqq", "\u00AB"),
    T("frqq", "\u00BB"),
    T("flq", "\u2039"),
    T("frq", "\u203A"),
    T("guillemotleft", "\u00AB"),
    T("guillemotright", "\u00BB"),
    T("guillemetleft", "\u00AB"),
    T("guillemetright", "\u00BB"),
    T("guilsinglleft", "\u2039"),
    T("guilsinglright", "\u203A"),
    T("quotedblbase", "\u201E"),
    T("quotesinglbase", "\u201A"),
    T("textnumero", "\u2116"),
    T("No", "\u2116"),
    T("S", "\u00A7"),
    T("textsection", "\u00A7"),
    T("P", "\u00B6"),
    T("textparagraph", "\u00B6"),
    T("copyright", "\u00A9"),
    T("textcopyright", "\u00A9"),
    T("textregistered", "\u00AE"),
    T("texttrademark", "\u2122"),
    T("textdegree", "\u00B0"),
    T("degree", "\u00B0"),
    T("pounds", "\u00A3"),
    T("textsterling", "\u00A3"),
    T("texteuro", "\u20AC"),
    T("euro", "\u20AC"),
    T("dag", "\u2020"),
    T("ddag", "\u2021"),
    T("textdagger", "\u2020"),
    T("textdaggerdbl", "\u2021"),
    T("textexclamdown", "\u00A1"),
    T("textquestiondown", "\u00BF"),
    T("textordfeminine", "\u00AA"),
    T("textordmasculine", "\u00BA"),
    T("textmu", "\u00B5"),
    T("textonehalf", "\u00BD"),
    T("textperthousand", "\u2030"),
    T("textminus", "\u2212"),
    T("textasteriskcentered", "\u2217"),
    T("textvisiblespace", "\u2423"),
    T("textcent", "\u00A2"),
    T("textyen", "\u00A5"),
    T("textdollar", "$"),
    T("textbraceleft", "{"),
    T("textbraceright", "}"),
    // Special letters.
    T("i", "\u0131"),
    T("j", "\u0237"),
    T("l", "\u0142"),
    T("L", "\u0141"),
    T("o", "\u00F8"),
    T("O", "\u00D8"),
    T("ss", "\u00DF"),
    T("SS", "SS"),
    T("ae", "\u00E6"),
    T("AE", "\u00C6"),
    T("oe", "\u0153"),
    T("OE", "\u0152"),
    T("aa", "\u00E5"),
    T("AA", "\u00C5"),
    T("dh", "\u00F0"),
    T("DH", "\u00D0"),
    T("th", "\u00FE"),
    T("TH", "\u00DE"),
    T("ng", "\u014B"),
    T("NG", "\u014A"),
    T("dj", "\u0111"),
    T("DJ", "\u0110"),
    // Accents, braced or not.
    A("'", 0x0301, "\u00B4"),
    A("`", 0x0300, "`"),
    A("^", 0x0302, "^"),
    A("\"", 0x0308, "\u00A8"),
    A("~", 0x0303, "~"),
    A("=", 0x0304, "\u00AF"),
    A(".", 0x0307, "\u02D9"),
    A("u", 0x0306, "\u02D8"),
    A("v", 0x030C, "\u02C7"),
    A("H", 0x030B, "\u02DD"),
    A("c", 0x0327, "\u00B8"),
    A("d", 0x0323),
    A("b", 0x0331),
    A("k", 0x0328, "\u02DB"),
    A("r", 0x030A, "\u02DA"),
    A("t", 0x0361),
    // Logos.
    T("TeX", "TeX"),
    T("LaTeX", "LaTeX"),
    T("LaTeXe", "LaTeX2\u03B5"),
    T("BibTeX", "BibTeX"),
    T("AmS", "AMS"),
    T("AMS", "AMS"),
    T("AMSTeX", "AMS-TeX"),
    T("AmSTeX", "AMS-TeX"),
    T("AMSTEX", "AMS-TeX"),
    T("AmSLaTeX", "AMS-LaTeX"),
    T("AMSLaTeX", "AMS-LaTeX"),
    T("METAFONT", "METAFONT"),
    T("MF", "METAFONT"),
    T("MP", "MetaPost"),
    T("METAPOST", "MetaPost"),
    T("SliTeX", "SliTeX"),
    T("eTeX", "\u03B5-TeX"),
    T("pdfTeX", "pdfTeX"),
    T("pdfLaTeX", "pdfLaTeX"),
    T("XeTeX", "XeTeX"),
    T("XeLaTeX", "XeLaTeX"),
    T("LuaTeX", "LuaTeX"),
    T("LuaLaTeX", "LuaLaTeX"),
    T("ConTeXt", "ConTeXt"),
    T("CONTEXT", "ConTeXt"),
    T("LyX", "LyX"),
    T("PiCTeX", "PiCTeX"),
    T("PiC", "PIC"),
    T("JTeX", "JTeX"),
    T("MTeX", "MTeX"),
    T("AllTeX", "(La)TeX"),
    T("TeXLive", "TeX Live"),
    T("TUB", "TUGboat"),
    T("TUG", "TeX Users Group"),
    T("CTAN", "CTAN"),
    T("PS", "PostScript"),
    T("POSTSCRIPT", "PostScript"),
    T("PDF", "PDF"),
    T("DVI", "DVI"),
    T("HTML", "HTML"),
    T("XML", "XML"),
    T("SGML", "SGML"),
    T("CSS", "CSS"),
    T("VAX", "VAX"),
    T("UNIX", "UNIX"),
    T("GNU", "GNU"),
    T("WEB", "WEB"),
    T("TikZ", "TikZ"),
    T("OMEGA", "Omega"),
    T("NTS", "NTS"),
    T("NTG", "NTG"),
    T("DVD", "DVD"),
    T("TEXHAX", "TeXhax"),
    T("MacOSX", "Mac OS X"),
    T("Java", "Java"),
    // What tugboat.def provides (\input tugboat.def); a definition of the
    // bibliography's own takes the place of each.
    Provided(M("tubissue", 2, "\\TUB~#1, no.~#2")),
    Provided(T("UG", "Users Group")),
    Provided(T("SC", "Steering Committee")),
    Provided(T("La", "La")),
    Provided(T("latex", "LaTeX")),
    Provided(T("origLaTeX", "LaTeX")),
    Provided(T("tex", "TeX")),
    Provided(T("UPSILON", "\u03A5")),
    Provided(T("XyM", "X\u03A5M")),
    Provided(T("XyMTeX", "X\u03A5MTeX")),
    Provided(T("XYMTeX", "X\u03A5MTeX")),
    Provided(M("Xy", 0, "\\textsc{Xy}")),
    Provided(M("Xypic", 0, "\\textsc{Xy}-pic")),
    Provided(T("Abstract", "[Abstract]")),
    Provided(T("mtex", "T\u00CAX")),
    Provided(T("Tib", "TIb")),
    Provided(T("TeXtures", "TeXTURES")),
    Provided(T("DVItoVDU", "DVItoVDU")),
    Provided(T("VorTeX", "VORTeX")),
    Provided(T("TeXMaG", "TeXMAG")),
    Provided(M("plain", 0, "\\texttt{plain}")),
    Provided(M("otr", 0, "\\textsc{otr}")),
    Provided(T("BaSiX", "BASIX")),
    Provided(T("archiTeX", "ArchiTeX")),
    Provided(T("CSTUG", "CSTUG")),
    Provided(T("uktug", "UK\u2009TUG")),
    Provided(M("JemTeX", 0, "J\\textit{em}TeX")),
    Provided(M("LexiTeX", 0, "L\\textsc{ex}ITeX")),
    Provided(T("slMF", "METAFONT")),
    Provided(T("NexTeX", "NEXTeX")),
    Provided(T("THANH", "H\u00E0n Th\u1EBF Th\u00E0nh")),
    Provided(T("Thanh", "H\u00E0n Th\u1EBF Th\u00E0nh")),
    Provided(F("nth", Act::Ordinal, 1)),
    Provided(T("NetBibTeX", "NetBibTeX")),
    Provided(T("TeXML", "TeXML")),
    // What bibnames.sty provides (\input bibnames.sty) beside the names
    // above, each only where the bibliography has not defined it.
    Provided(T("CMR", "Computer Modern")),
    Provided(M("CWEB", 0, "\\texttt{CWEB}")),
    Provided(M("FWEB", 0, "\\texttt{FWEB}")),
    Provided(T("ndash", "\u2013")),
    Provided(T("PLOT", "<PLOT79>")),
    Provided(M("singleletter", 1, "#1")),
    Provided(T("PreTeX", "PreTeX")),
    Provided(M("WARMreader", 0, "\\texttt{WARMreader}")),
    Provided(M("warmreader", 0, "\\texttt{WARMreader}")),
    Provided(T("FDNTeX", "FDNTeX")),
    Provided(T("GeX", "GEX")),
    Provided(T("mathsPIC", "mathsPIC")),
    Provided(T("curve", "CurVe")),
    Provided(T("eOmega", "eOmega")),
    Provided(T("bibtexcpp", "BibTeXc++")),
    Provided(T("dvitosvg", "DVI2SVG")),
    Provided(T("VnTeX", "VnTeX")),
    Provided(T("ExTeX", "ExTeX")),
    Provided(T("gmLaTeXplain", "gmLaTeXplain")),
    Provided(T("AcroFLeX", "AcroFLeX")),
    Provided(M("tug", 0, "\\acro{TUG}")),
    Provided(T("ringhalfrighti", "\u2019")),
    Provided(T("TeXworks", "TeXworks")),
    Provided(T("Bib", "Bib")),
    Provided(T("CS", "CS")),
    Provided(T("Xe", "Xe")),
    Provided(T("cents", "\u00A2")),
    Provided(M("lib", 0, "\\texttt")),
    Provided(M("macro", 0, "\\cs")),
    Provided(S("ssf", Style::Sans)),
    Provided(S("sltt", Style::Code)),
    Provided(S("ninesmc", Style::SmallCaps)),
    Provided(N("SMC")),
    // Its fonts, whose letters are the text's.
    Provided(N("eightrm")),
    Provided(N("slnine")),
    Provided(N("slc")),
    Provided(N("tensl")),
    Provided(N("tenss")),
    Provided(N("tensy")),
    Provided(N("manual")),
    Provided(N("manualsl")),
    W("acro", Style::SmallCaps),
    W("pkg", Style::Sans),
    WT("cs", kBackslash, "", Style::Code),
    W("file", Style::Code),
    W("pgm", Style::Sans),
    Emphasis("booktitle"),
    // Greek letters and math symbols.
    T("alpha", "\u03B1"),
    T("beta", "\u03B2"),
    T("gamma", "\u03B3"),
    T("delta", "\u03B4"),
    T("epsilon", "\u03F5"),
    T("varepsilon", "\u03B5"),
    T("zeta", "\u03B6"),
    T("eta", "\u03B7"),
    T("theta", "\u03B8"),
    T("vartheta", "\u03D1"),
    T("iota", "\u03B9"),
    T("kappa", "\u03BA"),
    T("lambda", "\u03BB"),
    T("mu", "\u03BC"),
    T("nu", "\u03BD"),
    T("xi", "\u03BE"),
    T("pi", "\u03C0"),
    T("varpi", "\u03D6"),
    T("rho", "\u03C1"),
    T("varrho", "\u03F1"),
    T("sigma", "\u03C3"),
    T("varsigma", "\u03C2"),
    T("tau", "\u03C4"),
    T("upsilon", "\u03C5"),
    T("phi", "\u03D5"),
    T("varphi", "\u03C6"),
    T("chi", "\u03C7"),
    T("psi", "\u03C8"),
    T("omega", "\u03C9"),
    T("Gamma", "\u0393"),
    T("Delta", "\u0394"),
    T("Theta", "\u0398"),
    T("Lambda", "\u039B"),
    T("Xi", "\u039E"),
    T("Pi", "\u03A0"),
    T("Sigma", "\u03A3"),
    T("Upsilon", "\u03A5"),
    T("Phi", "\u03A6"),
    T("Psi", "\u03A8"),
    T("Omega", "\u03A9"),
    Sym("times", "\u00D7", kBin),
    Sym("pm", "\u00B1", kBin),
    Sym("mp", "\u2213", kBin),
    Sym("cdot", "\u22C5", kBin),
    Sym("div", "\u00F7", kBin),
    Sym("cup", "\u222A", kBin),
    Sym("cap", "\u2229", kBin),
    Sym("wedge", "\u2227", kBin),
    Sym("land", "\u2227", kBin),
    Sym("vee", "\u2228", kBin),
    Sym("lor", "\u2228", kBin),
    Sym("circ", "\u2218", kBin),
    Sym("bullet", "\u2219", kBin),
    Sym("star", "\u22C6", kBin),
    Sym("ast", "\u2217", kBin),
    Sym("setminus", "\u2216", kBin),
    Sym("oplus", "\u2295", kBin),
    Sym("ominus", "\u2296", kBin),
    Sym("otimes", "\u2297", kBin),
    Sym("odot", "\u2299", kBin),
    Sym("uplus", "\u228E", kBin),
    Sym("sqcup", "\u2294", kBin),
    Sym("sqcap", "\u2293", kBin),
    Sym("bigtriangleup", "\u25B3", kBin),
    Sym("diamond", "\u22C4", kBin),
    Sym("amalg", "\u2A3F", kBin),
    Sym("wr", "\u2240", kBin),
    Sym("leq", "\u2264", kRel),
    Sym("le", "\u2264", kRel),
    Sym("geq", "\u2265", kRel),
    Sym("ge", "\u2265", kRel),
    Sym("neq", "\u2260", kRel),
    Sym("ne", "\u2260", kRel),
    Sym("approx", "\u2248", kRel),
    Sym("sim", "\u223C", kRel),
    Sym("simeq", "\u2243", kRel),
    Sym("cong", "\u2245", kRel),
    Sym("equiv", "\u2261", kRel),
    Sym("propto", "\u221D", kRel),
    Sym("in", "\u2208", kRel),
    Sym("notin", "\u2209", kRel),
    Sym("ni", "\u220B", kRel),
    Sym("subset", "\u2282", kRel),
    Sym("supset", "\u2283", kRel),
    Sym("subseteq", "\u2286", kRel),
    Sym("supseteq", "\u2287", kRel),
    Sym("sqsubseteq", "\u2291", kRel),
    Sym("sqsupseteq", "\u2292", kRel),
    Sym("mid", "\u2223", kRel),
    Sym("nmid", "\u2224", kRel),
    Sym("parallel", "\u2225", kRel),
    Sym("perp", "\u22A5", kRel),
    Sym("models", "\u22A8", kRel),
    Sym("vdash", "\u22A2", kRel),
    Sym("dashv", "\u22A3", kRel),
    Sym("prec", "\u227A", kRel),
    Sym("succ", "\u227B", kRel),
    Sym("preceq", "\u2AAF", kRel),
    Sym("succeq", "\u2AB0", kRel),
    Sym("asymp", "\u224D", kRel),
    Sym("doteq", "\u2250", kRel),
    Sym("to", "\u2192", kRel),
    Sym("rightarrow", "\u2192", kRel),
    Sym("leftarrow", "\u2190", kRel),
    Sym("gets", "\u2190", kRel),
    Sym("Rightarrow", "\u21D2", kRel),
    Sym("Leftarrow", "\u21D0", kRel),
    Sym("leftrightarrow", "\u2194", kRel),
    Sym("Leftrightarrow", "\u21D4", kRel),
    Sym("longrightarrow", "\u27F6", kRel),
    Sym("longleftarrow", "\u27F5", kRel),
    Sym("Longrightarrow", "\u27F9", kRel),
    Sym("Longleftarrow", "\u27F8", kRel),
    Sym("longleftrightarrow", "\u27F7", kRel),
    Sym("iff", "\u27FA", kRel),
    Sym("implies", "\u27F9", kRel),
    Sym("mapsto", "\u21A6", kRel),
    Sym("longmapsto", "\u27FC", kRel),
    Sym("hookrightarrow", "\u21AA", kRel),
    Sym("hookleftarrow", "\u21A9", kRel),
    Sym("uparrow", "\u2191", kRel),
    Sym("downarrow", "\u2193", kRel),
    Sym("Uparrow", "\u21D1", kRel),
    Sym("Downarrow", "\u21D3", kRel),
    Sym("updownarrow", "\u2195", kRel),
    Sym("nearrow", "\u2197", kRel),
    Sym("searrow", "\u2198", kRel),
    Sym("ll", "\u226A", kRel),
    Sym("gg", "\u226B", kRel),
    Sym("leqslant", "\u2A7D", kRel),
    Sym("geqslant", "\u2A7E", kRel),
    Sym("lesssim", "\u2272", kRel),
    Sym("gtrsim", "\u2273", kRel),
    Sym("nleq", "\u2270", kRel),
    Sym("ngeq", "\u2271", kRel),
    Sym("subsetneq", "\u228A", kRel),
    Sym("supsetneq", "\u228B", kRel),
    Sym("triangleq", "\u225C", kRel),
    Sym("coloneqq", "\u2254", kRel),
    T("infty", "\u221E"),
    T("partial", "\u2202"),
    T("nabla", "\u2207"),
    T("emptyset", "\u2205"),
    T("varnothing", "\u2205"),
    T("forall", "\u2200"),
    T("exists", "\u2203"),
    T("nexists", "\u2204"),
    T("neg", "\u00AC"),
    T("lnot", "\u00AC"),
    T("prime", "\u2032"),
    T("aleph", "\u2135"),
    T("hbar", "\u210F"),
    T("ell", "\u2113"),
    T("wp", "\u2118"),
    T("Re", "\u211C"),
    T("Im", "\u2111"),
    T("angle", "\u2220"),
    T("triangle", "\u25B3"),
    T("top", "\u22A4"),
    T("bot", "\u22A5"),
    T("Box", "\u25A1"),
    T("square", "\u25A1"),
    T("surd", "\u221A"),
    T("flat", "\u266D"),
    T("sharp", "\u266F"),
    T("natural", "\u266E"),
    T("clubsuit", "\u2663"),
    T("diamondsuit", "\u2662"),
    T("heartsuit", "\u2661"),
    T("spadesuit", "\u2660"),
    T("dagger", "\u2020"),
    T("ddagger", "\u2021"),
    T("imath", "\U0001D6A4"),
    T("jmath", "\U0001D6A5"),
    T("|", "\u2016"),
    T("Vert", "\u2016"),
    T("vert", "\u007C"),
    T("backslash", kBackslash),
    Sym("sum", "\u2211", kOp),
    Sym("prod", "\u220F", kOp),
    Sym("coprod", "\u2210", kOp),
    Sym("int", "\u222B", kOp),
    Sym("iint", "\u222C", kOp),
    Sym("iiint", "\u222D", kOp),
    Sym("oint", "\u222E", kOp),
    Sym("bigcup", "\u22C3", kOp),
    Sym("bigcap", "\u22C2", kOp),
    Sym("bigvee", "\u22C1", kOp),
    Sym("bigwedge", "\u22C0", kOp),
    Sym("bigoplus", "\u2A01", kOp),
    Sym("bigotimes", "\u2A02", kOp),
    Sym("bigsqcup", "\u2A06", kOp),
    Sym("biguplus", "\u2A04", kOp),
    Sym("langle", "\u27E8", kOpen),
    Sym("lbrace", "{", kOpen),
    Sym("lfloor", "\u230A", kOpen),
    Sym("lceil", "\u2308", kOpen),
    Sym("lbrack", "[", kOpen),
    Sym("rangle", "\u27E9", kClose),
    Sym("rbrace", "}", kClose),
    Sym("rfloor", "\u230B", kClose),
    Sym("rceil", "\u2309", kClose),
    Sym("rbrack", "]", kClose),
    // Operator names: upright, spaced as operators.
    Sym("arccos", "arccos", kOp),
    Sym("arcsin", "arcsin", kOp),
    Sym("arctan", "arctan", kOp),
    Sym("arg", "arg", kOp),
    Sym("cos", "cos", kOp),
    Sym("cosh", "cosh", kOp),
    Sym("cot", "cot", kOp),
    Sym("coth", "coth", kOp),
    Sym("csc", "csc", kOp),
    Sym("deg", "deg", kOp),
    Sym("det", "det", kOp),
    Sym("dim", "dim", kOp),
    Sym("exp", "exp", kOp),
    Sym("gcd", "gcd", kOp),
    Sym("hom", "hom", kOp),
    Sym("inf", "inf", kOp),
    Sym("ker", "ker", kOp),
    Sym("lg", "lg", kOp),
    Sym("lim", "lim", kOp),
    Sym("liminf", "lim inf", kOp),
    Sym("limsup", "lim sup", kOp),
    Sym("ln", "ln", kOp),
    Sym("log", "log", kOp),
    Sym("max", "max", kOp),
    Sym("min", "min", kOp),
    Sym("Pr", "Pr", kOp),
    Sym("sec", "sec", kOp),
    Sym("sin", "sin", kOp),
    Sym("sinh", "sinh", kOp),
    Sym("sup", "sup", kOp),
    Sym("tan", "tan", kOp),
    Sym("tanh", "tanh", kOp),
    // The Cyrillic font switch; the letters follow from kCyrillicLetters.
    N("cyr"),
    T("cyrtextnumero", "\u2116"),
};

// The rows as the program keeps them until a LaTeX reading asks: their texts
// in one pool and each row's texts as places in it. A table of views would
// point into the program's strings, and every such pointer is fixed up
// when the program is loaded, in every run and every mode: some 1,700 of
// them and 72 KB written at each start. The pool and the places need none.
struct PackedRow {
  Meaning row;  // without its texts
  std::array<std::uint32_t, 3> at;
  std::array<std::uint32_t, 3> size;
};
constexpr std::size_t kPoolSize = [] {
  std::size_t size = 0;
  for (const Meaning& row : kRows) size += row.name.size() + row.text.size() + row.close.size();
  return size;
}();
struct PackedRows {
  std::array<char, kPoolSize> pool{};
  std::array<PackedRow, std::size(kRows)> rows{};
};
constexpr PackedRows kPacked = [] {
  PackedRows packed;
  std::size_t used = 0;
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    PackedRow& out = packed.rows[i];
    out.row = kRows[i];
    const std::array<std::string_view, 3> texts = {kRows[i].name, kRows[i].text, kRows[i].close};
    for (std::size_t t = 0; t < texts.size(); ++t) {
      out.at[t] = static_cast<std::uint32_t>(used);
      out.size[t] = static_cast<std::uint32_t>(texts[t].size());
      for (const char c : texts[t]) packed.pool[used++] = c;
    }
    out.row.name = out.row.text = out.row.close = {};
  }
  return packed;
}();

Meaning Unpacked(const PackedRow& packed) {
  Meaning row = packed.row;
  const auto text = [&](std::size_t t) { return std::string_view(kPacked.pool.data() + packed.at[t], packed.size[t]); };
  row.name = text(0);
  row.text = text(1);
  row.close = text(2);
  return row;
}

// The letter macros (kCyrillicLetters): \CYR<NAME> and \cyr<NAME> are the
// capital, \cyr<name> the small letter.

struct Table {
  std::deque<std::string> texts;  // names and letters of the generated rows; a deque never moves them
  std::vector<Meaning> rows;
  // A name is looked up for every command of every entry.
  KeyIndex by_name;  // row index plus one
  // Control symbols (\\, \', \&) by their one byte: the commonest commands.
  std::array<const Meaning*, 128> symbols{};

  std::string_view Keep(std::string text) { return texts.emplace_back(std::move(text)); }

  Table() {
    rows.reserve(kPacked.rows.size() + 3 * std::size(kCyrillicLetters));
    for (const PackedRow& row : kPacked.rows) rows.push_back(Unpacked(row));
    for (const CyrillicLetter& letter : kCyrillicLetters) {
      std::string capital;
      charset::AppendUtf8(capital, letter.capital);
      std::string small;
      charset::AppendUtf8(small, SmallOf(letter.capital));
      const std::string_view big = Keep(std::move(capital));
      rows.push_back(T(Keep("CYR" + std::string(letter.name)), big));
      rows.push_back(T(Keep("cyr" + std::string(letter.name)), big));
      rows.push_back(T(Keep("cyr" + AsciiLowered(letter.name)), Keep(std::move(small))));
    }
    // The first row of a name wins, so a table made by hand can override.
    by_name.Reset(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) by_name.Add(rows[i].name, static_cast<std::uint32_t>(i + 1));
    for (std::size_t c = 0; c < symbols.size(); ++c) {
      const char name = static_cast<char>(c);
      symbols[c] = Find(std::string_view(&name, 1));
    }
  }

  const Meaning* FindFast(std::string_view name) const {
    if (name.size() == 1 && static_cast<unsigned char>(name[0]) < symbols.size())
      return symbols[static_cast<unsigned char>(name[0])];
    return Find(name);
  }

  const Meaning* Find(std::string_view name) const {
    const std::uint32_t found = by_name.Find(name);
    return found == 0 ? nullptr : &rows[found - 1];
  }
};

const Table& TheTable() {
  static const Table table;
  return table;
}

}  // namespace

const Meaning* FindMeaning(std::string_view name) { return TheTable().FindFast(name); }

std::size_t MeaningCount() { return TheTable().rows.size(); }
const Meaning& MeaningAt(std::size_t index) { return TheTable().rows[index]; }

}  // namespace quillmark::latex
