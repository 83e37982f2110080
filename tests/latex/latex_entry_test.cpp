// The /latex reading of one entry: LaTeX in, the HTML renderer's HTML out,
// one table of cases per family of commands.
#include "latex/latex_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "latex/latex_meanings.h"
#include "page/html_renderer.h"

namespace quillmark::latex {
namespace {

// One row pairs LaTeX source with the exact HTML expected of it. Both are C strings, so a row
// cannot carry a NUL character, and a backslash of the LaTeX is written twice.
struct Case {
  const char* latex;
  const char* html;
};

// Reads one entry and renders only its content. What ReadEntry reports beside it (refused schemes,
// sections, unknown commands, a stopped expansion) is dropped, so tests of those call ReadEntry
// themselves. No bibliography is involved, which is why citations appear in the expected HTML as
// \cite{...}.
std::string Html(std::string_view latex, const Definitions& definitions = {}, bool hide = false) {
  EntryOptions options;
  options.hide_annotations = hide;
  return html::DebugHtml(ReadEntry(latex, definitions, options).content);
}

// Reads a label with no definitions and default options, so what comes out rests on the built-in
// commands alone.
std::string Mark(std::string_view label) {
  return html::MarkHtml(true, ReadMark(label, {}, {}));
}

// Uses EXPECT, not ASSERT, so one wrong row does not hide the rows after it. A failure is reported
// at the line inside this helper, so the printed input is what tells which row failed.
void ExpectAll(const std::vector<Case>& cases, const Definitions& definitions = {}) {
  for (const Case& c : cases) EXPECT_EQ(Html(c.latex, definitions), c.html) << "input: " << c.latex;
}

// Several rows come in pairs that differ in one detail. A comment takes its line end and the next
// line's indent with it, so "a % comment" keeps the space before the percent sign and gives "a b",
// while "a%" has none and gives "ab". Inside \( \) spaces vanish and letters become mathematical
// italics, but the x of "x^{2}" stands outside math and stays a plain letter.
TEST(LatexEntry, TextAndTypography) {
  ExpectAll({
      {"plain text", "plain text"},
      {"\n  spaces \t collapse\n\n here  ", "spaces collapse here"},
      {"a -- b --- c - d", "a \u2013 b \u2014 c - d"},
      {"``quoted'' and `single'", "\u201Cquoted\u201D and \u2018single\u2019"},
      {"<<guillemets>> ,,low``", "\u00ABguillemets\u00BB \u201Elow\u201C"},
      {"x \"--- y", "x \u2014 y"},
      {"a~b", "a\u00A0b"},
      {"a & b < c > d", "a &amp; b &lt; c &gt; d"},
      {"50\\% of \\$5 \\& \\#1 \\_x \\{y\\}", "50% of $5 &amp; #1 _x {y}"},
      {"line\\\\break \\\\[2pt]more", "line<br>break <br>more"},
      // a run of breaks is one event in the model, every break on the page
      {"a\\\\\\\\\\\\b", "a<br><br><br>b"},
      {"a % comment\n   b", "a b"},
      {"a%\n   b", "ab"},
      {"{\\tt <box>}", "<code>&lt;box&gt;</code>"},
      {"MathType$^6$ and H$_2$O", "MathType<sup>6</sup> and H<sub>2</sub>O"},
      {"x^{2} y_1", "x<sup>2</sup> y<sub>1</sub>"},
      {"\\ensuremath{\\times} \\(a b\\)", "\u00D7 \U0001D44E\U0001D44F"},
      {"ctrl\x01 bytes\x1B gone", "ctrl bytes gone"},
  });
}

// A declaration such as \em lasts to the end of its group, or to the end of the entry when nothing
// closes it, while \emph takes one argument, which without braces is a single letter. Emphasis
// inside italics turns upright, hence the font-style:normal spans; \textit inside \textit changes
// nothing and adds no second tag.
TEST(LatexEntry, FontsInBothForms) {
  ExpectAll({
      {"\\textit{a} \\textbf{b} \\emph{c} \\underline{d}", "<i>a</i> <b>b</b> <i>c</i> <u>d</u>"},
      {"\\textsc{Sc} \\texttt{tt} \\textsf{sf} \\textrm{rm} \\textsl{sl}",
       "<span style=\"font-variant:small-caps\">Sc</span> <code>tt</code> "
       "<span style=\"font-family:sans-serif\">sf</span> rm <i>sl</i>"},
      {"{\\em a} {\\it b} {\\bf c} {\\rm d}", "<i>a</i> <i>b</i> <b>c</b> d"},
      {"{\\itshape a \\bfseries b} c", "<i>a <b>b</b></i> c"},
      {"\\textbf{a {\\em b} c}", "<b>a <i>b</i> c</b>"},
      {"\\BibEmph{Phys. Rev.}", "<i>Phys. Rev.</i>"},
      {"\\citenamefont{Knuth} \\bibnamefont{D.}", "Knuth D."},
      {"\\emph x y", "<i>x</i> y"},
      {"\\em open to the end", "<i>open to the end</i>"},
      {"{\\bf unclosed", "<b>unclosed</b>"},
      {"stray } brace", "stray brace"},
      // Groups inside groups, some sharing one frame.
      {"{{{\\em a}}} b {{x {\\bf y}} z}} w", "<i>a</i> b x <b>y</b> z w"},
      {"\\textit{{{a}}{\\em b}}", "<i>a<span style=\"font-style:normal\">b</span></i>"},
      {"{\\em a {\\em b} c}", "<i>a <span style=\"font-style:normal\">b</span> c</i>"},
      {"\\textit{a \\emph{b}} \\textit{\\textit{x}} \\textbf{\\bf y}",
       "<i>a <span style=\"font-style:normal\">b</span></i> <i>x</i> <b>y</b>"},
  });
}

// An accent and its letter become one precomposed character where there is one: \'{\i} gives the
// same letter as \'i would. The accented j has none, so it stays j followed by the combining mark
// U+0301. An accent over an empty group stands alone, and \~{} must then be the ASCII tilde, as it
// is used in addresses.
TEST(LatexEntry, AccentsAndSpecialLetters) {
  ExpectAll({
      {"Andr\\'e J{\\'e}r{\\^o}me", "Andr\u00E9 J\u00E9r\u00F4me"},
      {"\\\"{o} \\\"u \\`a \\~n \\=a \\.z", "\u00F6 \u00FC \u00E0 \u00F1 \u0101 \u017C"},
      {"\\v{s} \\v c \\u{g} \\H{o} \\c{c} \\c c \\k{a} \\r{u} \\d{s}",
       "\u0161 \u010D \u011F \u0151 \u00E7 \u00E7 \u0105 \u016F \u1E63"},
      {"\\'{\\i} \\\"\\i{} \\'\\j", "\u00ED \u00EF j\u0301"},
      {"\\l\\L\\o\\O\\ss\\ae\\AE\\oe\\OE\\aa\\AA",
       "\u0142\u0141\u00F8\u00D8\u00DF\u00E6\u00C6\u0153\u0152\u00E5\u00C5"},
      {"\\t{oo}", "o\u0361o"},
      {"http://host/\\~{}user", "http://host/~user"},
      {"\\'{}", "\u00B4"},
  });
}

TEST(LatexEntry, SpacingAndPunctuation) {
  ExpectAll({
      {"Phys.\\ Rev. a\\,b a\\;b \\quad x", "Phys. Rev. a\u2009b a\u2005b \u2003x"},
      {"hy\\-phen it\\/ a\\nobreak\\ b \\relax c \\leavevmode d", "hyphen it a b c d"},
      {"\\ldots{} \\dots\\ \\slash{} \\textendash{} \\textemdash\\ \\emdash{} \\endash",
       "\u2026 \u2026 / \u2013 \u2014 \u2014 \u2013"},
      {"\\textnumero 5 \\No 6 \\S 7 \\copyright{} \\textdegree C \\pounds\\ \\textbackslash",
       "\u21165 \u21166 \u00A77 \u00A9 \u00B0C \u00A3 \\"},
      {"\\guillemotleft a\\guillemotright{} \\glqq b\\grqq\\ \\textquotedblleft c\\textquotedblright",
       "\u00ABa\u00BB \u201Eb\u201C \u201Cc\u201D"},
      {"x \\penalty0 y \\hskip.2em plus 0.1em z \\kern-.1emVDU", "x y z VDU"},
      {"\\mbox{a b} \\hbox to.8em{--\\hss--} \\unskip{} c", "a b \u2013\u2013 c"},
      {"a \\unskip, b", "a, b"},
      {"\\textquotesingle{}s \\BIBentryALTinterwordspacing x", "'s x"},
      {"\\char92 x \\char`A", "\\x A"},
      {"\\TeX, \\LaTeX, \\LaTeXe, \\BibTeX, \\AmS, \\METAFONT, \\MF, \\MP",
       "TeX, LaTeX, LaTeX2\u03B5, BibTeX, AMS, METAFONT, METAFONT, MetaPost"},
      {"The {\\TeX}book", "The TeXbook"},
  });
}

// The ^^ notation gives bytes, not characters: ^^d1 and ^^81 together are the UTF-8 form of
// U+0441, while ^^ff can begin no UTF-8 character and becomes U+FFFD. \BibDash turns the space
// before it into a no-break space, so the dash cannot start a line.
TEST(LatexEntry, GostAndCyrillic) {
  ExpectAll({
      {"\\CYRM\\cyro\\cyrs\\cyrk\\cyrv\\cyra", "\u041C\u043E\u0441\u043A\u0432\u0430"},
      {"\\cyrsh\\cyrk\\cyro\\cyrl\\cyra{} \\cyrsftsn\\ \\cyrSH",
       "\u0448\u043A\u043E\u043B\u0430 \u044C \u0428"},
      {"\\CYRYO\\cyryo{} \\CYRII\\cyrii{} \\CYRYI\\cyryi{} \\CYRIE\\cyrie{} \\CYRUSHRT\\cyrushrt{} "
       "\\CYRGUP\\cyrgup",
       "\u0401\u0451 \u0406\u0456 \u0407\u0457 \u0404\u0454 \u040E\u045E \u0490\u0491"},
      {"430~{\\cyr\\cyrs.}", "430\u00A0\u0441."},
      {"\\selectlanguageifdefined{ukrainian}\nText", "Text"},
      {"\\selectlanguage{russian}a \\foreignlanguage{english}{b}", "a b"},
      {"\\textnumero~5", "\u2116\u00A05"},
      {"книга. \\BibDash\n\\newblock М.~: Наука, 1992. \\BibDash\n\\newblock 430~с.",
       "книга.\u00A0\u2014 М.\u00A0: Наука, 1992.\u00A0\u2014 430\u00A0с."},
      {"^^d1^^81. ^^ff", "\u0441. \uFFFD"},
      // Letters before a tie or a closing quote stay side by side with it, nothing put between.
      {"НИР~/ СССР'' РІК", "НИР\u00A0/ СССР\u201D РІК"},
  });
}

// Inside an address "_" and "~" are ordinary characters, and a percent sign at a line end is
// removed together with the break and the indent after it. Link text and target are escaped apart:
// a double quote is &quot; in the text and %22 in the href.
TEST(LatexEntry, LinksAreVerbatim) {
  ExpectAll({
      {"\\url{http://a.org/x_y~z}", "<a class=\"ext\" href=\"http://a.org/x_y~z\">http://a.org/x_y~z</a>"},
      // As hyperref writes them: \url and \href targets without a scheme are relative,
      // \BibUrl's and those that start with "www." are web addresses.
      {"\\url{june.cs.washington.edu}",
       "<a class=\"ext\" href=\"june.cs.washington.edu\">june.cs.washington.edu</a>"},
      {"\\href{papers/x.pdf}{paper}", "<a class=\"ext\" href=\"papers/x.pdf\">paper</a>"},
      {"\\url{WWW.x.org}", "<a class=\"ext\" href=\"http://WWW.x.org\">WWW.x.org</a>"},
      {"\\BibUrl{http://www.gost.ru/a_b}",
       "<a class=\"ext\" href=\"http://www.gost.ru/a_b\">http://www.gost.ru/a_b</a>"},
      {"\\BibUrl{x.org/a}", "<a class=\"ext\" href=\"http://x.org/a\">x.org/a</a>"},
      {"\\href{https://doi.org/10.1/x}{\\BibEmph{Phys. Rev.}}",
       "<a class=\"ext\" href=\"https://doi.org/10.1/x\"><i>Phys. Rev.</i></a>"},
      {"\\doi{10.1000/a<b>}",
       "<a class=\"ext\" href=\"https://doi.org/10.1000/a%3Cb%3E\">10.1000/a&lt;b&gt;</a>"},
      // \path and \nolinkurl show the address and link nowhere.
      {"\\path|X11/doc/a_b| \\nolinkurl{http://x.org}", "X11/doc/a_b http://x.org"},
      // A delimiter outside ASCII is one character of several bytes.
      {"\\path\u00A7a/b\u00A7 c", "a/b c"},
      {"\\path\u00A7a/b", "a/b"},
      // Found by fuzzing: an accent's mark after \\path is its delimiter, whole.
      {"\\r\\path", ""},
      {"\\url{http://a.org/very%\n  long\"q}",
       "<a class=\"ext\" href=\"http://a.org/verylong%22q\">http://a.org/verylong&quot;q</a>"},
      {"\\href{ftp://x.org/\\%41}{\\url{http://y.org}}",
       "<a class=\"ext\" href=\"ftp://x.org/%41\">http://y.org</a>"},
      {"\\url{}", ""},
  });
}

// Addresses that must not become active links, and what each becomes: the
// scheme is judged on the address as read (spaces, BibTeX's "%" breaks,
// line ends and control characters out), in any case; the target is
// percent-encoded as UTF-8.
TEST(LatexEntry, HostileAddresses) {
  ExpectAll({
      {"\\href{javascript:alert(1)}{click me}", "click me"},
      {"\\url{javascript:alert(1)}", "javascript:alert(1)"},
      {"\\BibUrl{JaVaScRiPt:alert(2)}", "JaVaScRiPt:alert(2)"},
      {"\\BibUrl{java script:alert(6)}", "javascript:alert(6)"},
      {"\\url{java%\nscript:alert(7)}", "javascript:alert(7)"},
      {"\\url{java\n  script:alert(8)}", "javascript:alert(8)"},
      {"\\url{java\x01script:alert(9)}", "javascript:alert(9)"},
      {"\\url{ vbscript:msgbox}", "vbscript:msgbox"},
      {"\\url{data:text/html,<script>x</script>}", "data:text/html,&lt;script&gt;x&lt;/script&gt;"},
      {"\\url{file:///etc/passwd}", "file:///etc/passwd"},
      {"\\url{CTAN:info/gentle.tex}", "CTAN:info/gentle.tex"},
      {"\\href{javascript:x}{a \\url{http://ok.org} b}",
       "a <a class=\"ext\" href=\"http://ok.org\">http://ok.org</a> b"},
      // The allowed schemes in any case, written as judged.
      {"\\url{HTTPS://x.org/A}", "<a class=\"ext\" href=\"https://x.org/A\">HTTPS://x.org/A</a>"},
      {"\\url{ht tp://x.org}", "<a class=\"ext\" href=\"http://x.org\">http://x.org</a>"},
      {"\\url{MailTo:a@b.org}", "<a class=\"ext\" href=\"mailto:a@b.org\">MailTo:a@b.org</a>"},
      // Something before the colon that is no scheme: a relative address, encoded.
      {"\\url{j\u0430vascript:x}", "<a class=\"ext\" href=\"j%D0%B0vascript:x\">j\u0430vascript:x</a>"},
      {"\\url{\"><b>x}", "<a class=\"ext\" href=\"%22%3E%3Cb%3Ex\">&quot;&gt;&lt;b&gt;x</a>"},
      // Quotes, brackets, spaces and & in the attribute; an existing %XX stays, a bare % does not.
      {"\\url{http://x.org/a b\"c<d>e&f'g%41%zz}",
       "<a class=\"ext\" href=\"http://x.org/a%20b%22c%3Cd%3Ee&amp;f'g%41%25zz\">"
       "http://x.org/ab&quot;c&lt;d&gt;e&amp;f'g%41%zz</a>"},
      {"\\url{http://ru.org/?q=\u0442\u0435\u0441\u0442}",
       "<a class=\"ext\" href=\"http://ru.org/?q=%D1%82%D0%B5%D1%81%D1%82\">"
       "http://ru.org/?q=\u0442\u0435\u0441\u0442</a>"},
      // A DOI is one path: "#", "?" and "%" are part of it.
      {"\\doi{10.1/a#b?c%d [e]}",
       "<a class=\"ext\" href=\"https://doi.org/10.1/a%23b%3Fc%25d%20%5Be%5D\">10.1/a#b?c%d[e]</a>"},
  });
  // Five addresses stand outside any other link here, three of them refused. The vbscript one lies
  // inside an accepted \href, where it would be plain text anyway, so it is not counted.
  const EntryResult r = ReadEntry(
      "\\url{javascript:a} \\href{JAVASCRIPT:b}{x} \\url{data:c} \\url{http://d} \\href{http://e}{"
      "\\url{vbscript:f}}",
      {}, {});
  // ASSERT, because the lines below index the list and must not run on a shorter one.
  ASSERT_EQ(r.refused.size(), 2u);
  EXPECT_EQ(r.refused[0].scheme, "javascript:");
  EXPECT_EQ(r.refused[0].count, 2u);
  EXPECT_EQ(r.refused[1].scheme, "data:");
  EXPECT_EQ(r.refused[1].count, 1u);
}

// An element never holds another of its kind: a link inside a link, a
// mark or a contents line is its text, a citation there its mark.
TEST(LatexEntry, NoLinkInsideALink) {
  EXPECT_EQ(Html("\\href{http://y}{see \\url{http://x} \\href{http://z}{z}}"),
            "<a class=\"ext\" href=\"http://y\">see http://x z</a>");
  EXPECT_EQ(Mark("\\url{http://x}"), "http://x");
  // Here the citation shows its key k; below, where k is an entry of the bibliography, it shows
  // the number.
  EXPECT_EQ(Mark("\\href{http://x}{A\\cite{k}}"), "Ak");
  // A contents line renders its title inside a link.
  model::Bibliography bibliography;
  // The entry is added before Citations is made from the bibliography. It is the only one, so
  // \cite{k} comes out as [1].
  bibliography.AddEntry().key = "k";
  html::Citations citations(bibliography);
  // ReadEntry is not told that the result goes inside a link, so its content still holds links, as
  // it does for Html. The final true makes the renderer write them as text.
  EXPECT_EQ(html::EntryHtml(ReadEntry("See \\url{http://x} \\doi{10.1/y} \\cite{k}", {}, {}).content, citations,
                            true),
            "See http://x 10.1/y [1]");
}

TEST(LatexEntry, AuthorTitleAnnotationAndCitations) {
  // Braces inside an argument only group and leave no trace, so "{one}" gives "one".
  EXPECT_EQ(Html("\\BibAuthor{Ivanov~I.} \\BibTitle{Title {one}} see \\cite{a, b}."),
            "<i>Ivanov\u00A0I.</i> <b>Title one</b> see \\cite{a, b}.");
  EXPECT_EQ(Html("\\BibAnnote{Good -- book}"), "<div class=\"bibannote\">Good \u2013 book</div>");
  // A hidden annotation is written as an HTML comment, whose text must not contain two hyphens in
  // a row. A single hyphen becomes &#45;, while "-->" is first read as an en dash and ">", giving
  // "–&gt;". The inner annotation adds its text but no comment of its own, since HTML comments
  // cannot nest.
  EXPECT_EQ(Html("\\BibAnnote{a - b --> \\BibAnnote{c}}", {}, true), "<!--a &#45; b \u2013&gt; c-->");
  // Found by fuzzing: Russian babel's "= is a hyphen too.
  EXPECT_EQ(Html("\\BibAnnote{\"=\"=}", {}, true), "<!--&#45;&#45;-->");
  // Found by fuzzing: an address inside a hidden annotation ended its comment.
  EXPECT_EQ(Html("\\BibAnnote{\\BibUrl{--}", {}, true),
            "<!--<a class=\"ext\" href=\"http://&#45;&#45;\">&#45;&#45;</a>-->");
  // The optional note of \citep is dropped and the citation is shown in the plain \cite form. A
  // citation inside link text stays a citation.
  EXPECT_EQ(Html("\\citep[p.~5]{k} \\href{http://x}{\\cite{k}}"),
            "\\cite{k} <a class=\"ext\" href=\"http://x\">\\cite{k}</a>");
}

TEST(LatexEntry, SectionsAndUnknownCommands) {
  // An unknown command disappears but its arguments stay as text: "\foo{x}" leaves x, and
  // "\bar[y]{z}" leaves "[y]z", brackets included. \BibSection puts nothing in the text, and the
  // blanks on either side of it collapse into one.
  const EntryResult r =
      ReadEntry("a \\BibSection{s1}{Books {\\em new}} b \\foo{x} \\foo \\bar[y]{z} \\foo", {}, {});
  EXPECT_EQ(html::DebugHtml(r.content), "a b x [y]z");
  ASSERT_EQ(r.sections.size(), 1u);
  EXPECT_EQ(r.sections[0].label, "s1");
  // The title is kept as LaTeX source, not yet read, so its font command is still there.
  EXPECT_EQ(r.sections[0].title, "Books {\\em new}");
  // Unknown commands are listed once per name in order of first use, with a count of uses, whether
  // or not an argument follows.
  ASSERT_EQ(r.unknown.size(), 2u);
  EXPECT_EQ(r.unknown[0].name, "\\foo");
  EXPECT_EQ(r.unknown[0].count, 3u);
  EXPECT_EQ(r.unknown[1].name, "\\bar");
}

TEST(LatexEntry, PreambleDefinitions) {
  Definitions d;
  // Covers the ways a preamble defines commands: with and without a star, with an optional first
  // argument, by \def, by \let and inside a conditional. The second \providecommand of \mine must
  // change nothing, as the name is already defined. \loop expands to two of itself, so its
  // expansion can never finish.
  d.Read(
      "\\newcommand{\\noopsort}[1]{} \\newcommand{\\printfirst}[2]{#1}\n"
      "\\newcommand{\\switchargs}[2]{#2#1}\n"
      "\\ifx \\undefined \\booktitle \\def \\booktitle #1{{{\\em #1}}} \\fi\n"
      "\\def\\Dash{\\nobreak\\thinspace---\\penalty0\\thinspace}\n"
      "\\newcommand*{\\opt}[2][dflt]{(#1,#2)}\n"
      "\\providecommand*{\\BibUrl}[1]{\\url{#1}}\n"
      "\\providecommand{\\mine}{first} \\providecommand{\\mine}{second}\n"
      "\\let\\alias=\\TeX \\def\\loop{\\loop\\loop}\n");
  // Expansion happens before dashes are formed: \switchargs{--90}{1968} becomes "1968--90", and
  // only then do the two hyphens turn into an en dash. \opt{x} has no bracket, so #1 is the
  // default "dflt" and x is #2.
  ExpectAll(
      {
          {"\\printfirst{a}{b} \\switchargs{--90}{1968}", "a 1968\u201390"},
          {"\\booktitle{Book}", "<i>Book</i>"},
          {"\\opt{x} \\opt[y]{z}", "(dflt,x) (y,z)"},
          {"\\mine{} \\alias", "first TeX"},
          {"{\\noopsort{1973a}}1973", "1973"},
          // The table wins over the preamble.
          {"\\BibUrl{x.org}", "<a class=\"ext\" href=\"http://x.org\">x.org</a>"},
      },
      d);
  // The endless expansion is cut off and flagged, and reading goes on after it, so the final b is
  // still in the content.
  const EntryResult r = ReadEntry("a \\loop b", d, {});
  EXPECT_TRUE(r.expansion_stopped);
  EXPECT_EQ(html::DebugHtml(r.content), "a b");
}

// A run of line breaks is one event counting them, past the 256 one event holds.
TEST(LatexEntry, LongRunsOfLineBreaks) {
  std::string input = "a";
  std::string html = "a";
  // The literal of four backslashes is two characters, one LaTeX line break, so each round adds
  // one break to the input and one <br> to the expected page.
  for (int i = 0; i < 300; ++i) input += "\\\\", html += "<br>";
  input += "b";
  html += "b";
  const EntryResult r = ReadEntry(input, {}, {});
  EXPECT_EQ(html::DebugHtml(r.content), html);
  // Plain text has one space per break. These spaces do not collapse, unlike blanks in the source,
  // so the 300 breaks can be counted here as well.
  EXPECT_EQ(model::PlainText(r.content), "a" + std::string(300, ' ') + "b");
}

TEST(LatexEntry, ItemHeadsAndMarks) {
  ItemHead h = ReadItemHead("\\bibitem{key}\nText");
  EXPECT_FALSE(h.has_label);
  EXPECT_EQ(h.key, "key");
  // The label may run over a line end and hold groups. The year in parentheses with names on both
  // sides is what makes its shape Natbib.
  h = ReadItemHead(
      "\\bibitem[Афанасьев {\\cyri} Василевский(1992)Афанасьев {\\cyri}\n  Василевский]{Afanasyev92}\nx");
  EXPECT_TRUE(h.has_label);
  EXPECT_EQ(h.key, "Afanasyev92");
  EXPECT_EQ(SplitLabel(h.label).shape, LabelShape::Natbib);
  EXPECT_EQ(Mark("WKS{\\etalchar{+}}93b"), "WKS<sup>+</sup>93b");
  // The first "]" outside braces ends the label, so the rest, "b]", is no part of it.
  h = ReadItemHead("\\bibitem[a]b]{k}");
  EXPECT_EQ(h.label, "a");
  // One group that is the whole label loses its braces, as TeX reads [#1].
  h = ReadItemHead("\\bibitem [{\\citenamefont {Aamport}(1986)}]{k}");
  EXPECT_EQ(h.label, "\\citenamefont {Aamport}(1986)");
  // The shape depends on the braces being gone: a "(1986)" inside a group is not seen by
  // SplitLabel, and such a label would be Plain.
  EXPECT_EQ(SplitLabel(h.label).shape, LabelShape::Natbib);
  // These braces are two groups, not one around the whole label. Taking off the first and the last
  // would leave "a}{b".
  EXPECT_EQ(ReadItemHead("\\bibitem[{a}{b}]{k}").label, "{a}{b}");
  // ACM: a comment and a line break between the label and the key.
  h = ReadItemHead("\\bibitem[Adams(1999)]%\n        {adams99}\nText");
  EXPECT_EQ(h.label, "Adams(1999)");
  EXPECT_EQ(h.key, "adams99");
  // body is the offset just past the key's closing brace. The line end after it still belongs to
  // the body.
  EXPECT_EQ(std::string_view("\\bibitem[Adams(1999)]%\n        {adams99}\nText").substr(h.body), "\nText");
}

TEST(LatexEntry, HarvardItemHeads) {
  struct HeadCase {
    std::string_view head;
    std::string_view key, short_names, long_names, year;
  };
  // The bracketed short names are optional; without them the long names serve as both, as in the
  // second head. Blanks, line ends and a comment may stand between the groups. Groups inside an
  // argument are kept, as in "1986{\em a}".
  const HeadCase cases[] = {
      {"\\harvarditem[Jaspert et~al.]{Jaspert, Berry \\harvardand\\ Johnson}{2009}{jas}x", "jas", "Jaspert et~al.",
       "Jaspert, Berry \\harvardand\\ Johnson", "2009"},
      {"\\harvarditem{Aamport}{1986{\\em a}}{article-minimal}\nAamport", "article-minimal", "Aamport", "Aamport",
       "1986{\\em a}"},
      {"\\harvarditem [K] {Knuth}\n{1981}%\n{k}", "k", "K", "Knuth", "1981"},
  };
  for (const HeadCase& c : cases) {
    const ItemHead h = ReadItemHead(c.head);
    // A \harvarditem fills the names and the year directly and has no label, so has_label stays
    // false even when a bracket is present.
    EXPECT_TRUE(h.harvard) << c.head;
    EXPECT_FALSE(h.has_label) << c.head;
    EXPECT_EQ(h.key, c.key) << c.head;
    EXPECT_EQ(h.short_names, c.short_names) << c.head;
    EXPECT_EQ(h.long_names, c.long_names) << c.head;
    EXPECT_EQ(h.year, c.year) << c.head;
  }
  // The first head ends in a single "x" after the key, so its body starts at the last character.
  EXPECT_EQ(ReadItemHead(cases[0].head).body, cases[0].head.size() - 1);
}

// Labels as each family writes them, and what its citations take of them.
TEST(LatexEntry, LabelsPerFamily) {
  // Shapes without parts of their own, Number and Plain, must leave all three strings empty. The
  // parts are compared as LaTeX source, ties and comments included.
  struct LabelCase {
    std::string_view label;
    LabelShape shape;
    bool apacite;
    std::string_view short_names, long_names, year;
  };
  // A Natbib label gives the short names before the parenthesis, the year inside it and the long
  // names after it. \citeauthoryear has the long names first and the short second. A Jurabib label
  // is four groups, with the year in the fourth subgroup of the third; the word "empty" for the
  // names counts as none. Text left over or a missing group makes either form Plain. In the
  // apacite row \BCnt {2} becomes b, the second letter.
  const LabelCase cases[] = {
      {"12", LabelShape::Number, false, "", "", ""},
      {" 3 ", LabelShape::Number, false, "", "", ""},
      {"Knu81", LabelShape::Plain, false, "", "", ""},
      {"\\protect\\citename{Aamport, }1986c", LabelShape::Plain, false, "", "", ""},
      {"Knuth(1981{\\natexlab{b}})", LabelShape::Natbib, false, "Knuth", "", "1981{\\natexlab{b}}"},
      {"{Jaspert et~al.(2009)Jaspert, Berry and Johnson}", LabelShape::Plain, false, "", "", ""},
      {"Jaspert et~al.(2009)Jaspert, Berry and Johnson", LabelShape::Natbib, false, "Jaspert et~al.", "Jaspert, Berry and Johnson",
       "2009"},
      {"Василенко(1992)Василенко", LabelShape::Natbib, false, "Василенко", "Василенко", "1992"},
      {"\\protect\\citeauthoryear{Binkley, Hertel, and Tsigas}{Binkley et~al.}{1990}", LabelShape::CiteAuthorYear,
       false, "Binkley et~al.", "Binkley, Hertel, and Tsigas", "1990"},
      {"\\protect \\citeauthoryear {%\nAamport%\n}{%\nAamport%\n}{%\n{\\protect \\APACyear {1986}}%\n"
       "{\\protect \\APACexlab {{\\protect \\BCnt {2}}}}}",
       LabelShape::CiteAuthorYear, true, "%\nAamport%\n", "%\nAamport%\n",
       "%\n{\\protect \\APACyear {1986}}%\n{\\protect \\APACexlab {{\\protect b}}}"},
      // jneurosci's and klunamed's two parts: the names and the year.
      {"\\protect\\citeauthoryear{Aamport}{1986a}", LabelShape::CiteAuthorYear, false, "Aamport", "Aamport", "1986a"},
      {"\\citeauthoryear{A}{B}x", LabelShape::Plain, false, "", "", ""},
      {"\\citeauthoryear{A}", LabelShape::Plain, false, "", "", ""},
      {"{Knuth}%\n         {}%\n         {{1}{}{}{1981}{}{}{}{}%\n          {Addison-Wesley}}%\n"
       "         {{Computers}%\n          {}{}{2}{}{}{}{}{}}%\n        ",
       LabelShape::Jurabib, false, "Knuth", "", "1981"},
      {"{empty}{}{{0}{}{}{}{}{}{}{}{}}{{}{}}", LabelShape::Jurabib, false, "", "", ""},
      {"{Knuth}{}{{1}}{{T}}x", LabelShape::Plain, false, "", "", ""},
      {"{Knuth}{}{{1}}", LabelShape::Plain, false, "", "", ""},
  };
  for (const LabelCase& c : cases) {
    const LabelParts parts = SplitLabel(c.label);
    EXPECT_EQ(parts.shape, c.shape) << c.label;
    EXPECT_EQ(parts.apacite, c.apacite) << c.label;
    EXPECT_EQ(parts.short_names, c.short_names) << c.label;
    EXPECT_EQ(parts.long_names, c.long_names) << c.label;
    EXPECT_EQ(parts.year, c.year) << c.label;
  }
}

TEST(LatexMeanings, EveryRowHasANameAndNamesAreFound) {
  // The first row of a name is the one found; a name one letter longer or
  // shorter than a row's is no row's unless a row has it.
  std::unordered_map<std::string_view, const Meaning*> first;
  for (std::size_t i = 0; i < MeaningCount(); ++i) {
    const Meaning& m = MeaningAt(i);
    ASSERT_FALSE(m.name.empty()) << i;
    // try_emplace keeps the row already stored, so a name that occurs twice maps to its first row,
    // the one FindMeaning has to return.
    first.try_emplace(m.name, &m);
  }
  for (const auto& [name, row] : first) {
    // Compares addresses, not contents, so a later row with the same name and meaning would still
    // fail.
    EXPECT_EQ(FindMeaning(name), row) << name;
    // The near names catch a lookup that accepts a prefix or ignores the length. A one-letter name
    // shortens to the empty string, which must not be found because no row has an empty name.
    for (const std::string& near : {std::string(name) + "x", std::string(name.substr(0, name.size() - 1))}) {
      const auto known = first.find(near);
      EXPECT_EQ(FindMeaning(near), known == first.end() ? nullptr : known->second) << near;
    }
  }
  EXPECT_EQ(FindMeaning("nosuchcommand"), nullptr);
}

}  // namespace
}  // namespace quillmark::latex
