// What the style packages' commands print, and the TeX means their preambles
// use: per family, a snippet with the preamble it needs, and the text LaTeX
// prints for it (from typesetting the snippet with that family's package).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "latex/latex_entry.h"
#include "page/html_renderer.h"

namespace quillmark::latex {
namespace {

// The html text is compared with the whole output, exactly: "&" and "<" are written escaped, and a
// tie from the source shows as U+00A0.
struct Case {
  const char* latex;
  const char* html;
};

// Each case read on its own, after the family's preamble.
void ExpectFamily(std::string_view preamble, const std::vector<Case>& cases) {
  // The preamble is read once and its definitions go to every case, while what a case switches on
  // for itself must end with it. TexMeans depends on this: one case says \makeatletter, and the
  // next expects \@nameuse to be read without "@" as a letter.
  Definitions definitions;
  definitions.Read(preamble);
  for (const Case& c : cases) {
    EXPECT_EQ(html::DebugHtml(ReadEntry(c.latex, definitions, {}).content), c.html) << "input: " << c.latex;
  }
}

// The preamble is empty, so these commands must work without any definition from the bibliography.
// Punctuation depends on whether an argument is empty, not on whether it prints: {1986}{\BBOQ}{}
// keeps the comma and gives "(1986, )", while {1990}{}{} gives "(1990)". \PrintOrdinal adds an
// ending to numbers only, with 12 as "12th" beside 2 as "2nd", and passes the word "Second"
// through. The address commands print the school before the address, though the address comes
// first in the arguments.
TEST(LatexStyles, Apacite) {
  ExpectFamily("", {
      {"\\APACinsertmetastar {knuth}Knuth, D\\BPBI E.\\ \\APACrefYear{1981}.", "Knuth, D. E. (1981)."},
      {"\\APACrefYearMonthDay{1986}{\\BBOQ}{}", "(1986, )"},
      {"\\APACrefYearMonthDay{1986}{July}{4}", "(1986, July 4)"},
      {"\\APACrefYearMonthDay{1986{\\protect \\BCnt {2}}}{{\\APACmonth{07}}}{}.", "(1986b, July)."},
      {"\\APACrefYearMonthDay{1990}{}{}.", "(1990)."},
      {"Aamport, L\\BPBI A.\\BCBT {}\\ \\BBA {} Berry, B.", "Aamport, L. A., &amp; Berry, B."},
      {"\\APACrefatitle {The gnats} {The Gnats}", "The Gnats"},
      {"\\APACrefbtitle {The book} {The Book}", "<i>The Book</i>"},
      {"\\APACjournalVolNumPages{Journal}{41}{7}{73+}", "<i>Journal</i>, <i>41</i>(7), 73+"},
      {"\\APACjournalVolNumPages{\\mbox{G-Animal's} Journal}{}{}{}.", "<i>G-Animal\u2019s Journal</i>."},
      {"\\APACaddressPublisher{Reading, MA}{Addison-Wesley}", "Reading, MA: Addison-Wesley"},
      {"\\APACaddressPublisher{}{Addison-Wesley}", "Addison-Wesley"},
      {"\\BIn{} \\BEDS{} \\BPGS\\ 1--9 \\BVOL{} \\BNUM{} \\BTR{}", "In Eds. pp. 1\u20139 Vol. No. Tech. Rep."},
      {"\\bibnodate \\APACmonth{07} \\BBOQ{}x\\BBCQ{} \\BOthers{.}", "n.d.July x et al."},
      {"\\PrintBackRefs{\\CurrentBib}", ""},
      {"Missilany, J\\BHBI B.", "Missilany, J.-B."},
      {"\\APACrefnote{A note}. \\APACrefnote{}", "(A note)."},
      {"\\APACaddressSchool {English Department}{Stanford University}.",
       "Stanford University, English Department."},
      {"\\APACaddressSchool {Stanford, CA}{}.", "Stanford, CA."},
      {"x\\ \\APACtypeAddressSchool {Master's project}{}{}.", "x (Master’s project)."},
      {"\\APACtypeAddressSchool {{Ph.D.} dissertation}{Stanford, CA, USA}{Department of CS}",
       "(Ph.D. dissertation, Department of CS, Stanford, CA, USA)"},
      {"\\APACtypeAddressSchool {}{Stanford}{}\\APACtypeAddressSchool {}{}{}", "(Stanford)"},
      {"\\begin{APACrefURL} \\url{http://x.org/a} \\end{APACrefURL}",
       "Retrieved from <a class=\"ext\" href=\"http://x.org/a\">http://x.org/a</a>"},
      {"\\APAChowpublished {Handed out} (\\PrintOrdinal{Second}\\ \\BEd, \\PrintOrdinal{2}, \\PrintOrdinal{12}, "
       "\\PrintOrdinal{23})",
       "Handed out (Second ed., 2nd, 12th, 23rd)"},
  });
}

// What tugboat.def provides, which tugboat's bibliographies \\input; and a
// definition of the bibliography's own in place of one.
TEST(LatexStyles, Tugboat) {
  // The file name after \input ends at the next command, so \ifx is still read as a test. For
  // \tubissue18(3) the two parameters take "1" and "8", which gives "TUGboat 1, no. 8", and "(3)"
  // follows as plain text. \nth must treat 11 apart from 21, and an unknown environment still
  // prints its content.
  ExpectFamily("\\input tugboat.def\\ifx \\undefined \\XyM \\def \\XyM{Xy-M}\\fi\n", {
      // Undelimited parameters take one token each, as TeX reads them.
      {"Erratum, \\tubissue18(3), pp. 1--2", "Erratum, TUGboat 1, no. 8(3), pp. 1–2"},
      {"\\TUG, \\TUB, \\LaTeXe, \\XyMTeX, \\SC", "TeX Users Group, TUGboat, LaTeX2ε, XΥMTeX, Steering Committee"},
      {"\\XyM", "Xy-M"},
      {"\\nth{21} \\nth{11} \\nth{2}", "21<sup>st</sup> 11<sup>th</sup> 2<sup>nd</sup>"},
      {"\\begin{unknown}x\\end{unknown}", "x"},
  });
}

// TeX's reading of the characters themselves: ^^ codes, \\char, rules.
TEST(LatexStyles, TexCharacters) {
  // After ^^ two hexadecimal digits give a character code, so ^^5e is "^" and the command is the
  // circumflex. In "^^b a" the space is no such digit, so "b" alone counts: 98 - 64 = 34, the
  // double quote, which makes the command \" and the letter "ä". \char reads 7 as octal, 16 as
  // decimal and 1B as hexadecimal, in TeX's old text font encoding. A rule prints dashes by its
  // width, two for 23pt and three for 3em, and nothing when no width is given.
  ExpectFamily("", {
      {"M{\\^^b a}rz, \\^^5e{o}", "März, ô"},
      {"\\char'7 \\char16 \\char\"1B", "Υıœ"},
      {"\\vrule height 2pt depth -1.6pt width 23pt, x", "——, x"},
      {"a\\vrule b \\hrule height 1pt width 3em c", "ab ———c"},
  });
}

// Words come from the selected language, and a later selection replaces an earlier one; French
// falls back to the English "and". Edition numbers get that language's ending, "15th" or "2.", but
// an edition given as a word stays as it is.
TEST(LatexStyles, Babelbib) {
  // The two \btxfallbacklanguage cases differ in who takes the argument. In the first,
  // \btxselectlanguage takes the \expandafter that follows as its argument, so the group is left
  // over and prints "english". In the second, the leading \expandafter opens the way to the group
  // first, and the language name is consumed. In {7 20} only the month counts, which gives "July".
  ExpectFamily("", {
      {"\\btxifchangecase {Alternative modernities}{Alternative Modernities}", "Alternative modernities"},
      {"\\btxselectlanguage {english}\\btxnamefont {\\btxlastnamefont {Knuth}, Donald}\\btxauthorcolon\\ "
       "\\btxtitlefont {Titel}",
       "Knuth, Donald: <i>Titel</i>"},
      {"A \\btxandlong {} B \\btxandcomma {} C", "A and B , C"},
      {"\\btxeditionnumlong {15}{}, \\btxeditionnumlong {second}{}", "15th\u00A0edition, second\u00A0edition"},
      {"\\btxeditionnumshort {3}{.}, \\btxeditionnumshort {21}{.}, \\Btxeditionnumshort {2}{.}",
       "3rd\u00A0ed., 21st\u00A0ed., 2nd\u00A0Ed."},
      {"\\ifbtxprintISBN {, \\mbox{\\btxISBN~\\btxISBNfont {0-226-10403-6}}}", ", ISBN\u00A00-226-10403-6"},
      {"\\btxpageslong {3--5}, \\btxvolumelong {2}, \\Btxinlong {} X", "pages, volume, In X"},
      {"\\btxselectlanguage\\expandafter {\\btxfallbacklanguage}\\Btxtechreplong {}", "englishTechnical Report"},
      {"\\expandafter\\btxselectlanguage\\expandafter {\\btxfallbacklanguage}\\Btxtechreplong {}", "Technical Report"},
      {"\\btxprintmonthyear{.}{7}{1986}{long}.", "July 1986."},
      {"\\btxprintmonthyear{.}{7 20}{1987}{long}.", "July 1987."},
      {"\\btxurlfont{http://x.org}\\empty\n  \\btxurldatecomment {\\btxkeywordlanguage {\\btxurldatefont{2006-10-01}}}.",
       "http://x.org, visited on 2006-10-01."},
      {"Donald\\btxfnamespacelong E.", "Donald E."},
      // the words of the language an entry selects
      {"\\btxselectlanguage {german}A \\btxandlong {} B, \\btxpageslong {} 3--5, \\btxeditionnumlong {2}{}, "
       "\\Btxinlong {} X",
       "A und B, Seiten 3–5, 2.\u00A0Auflage, In: X"},
      {"\\btxselectlanguage {ngerman}\\btxphdthesis {}, \\btxeditionnumlong {zweite}{}", "Dissertation, zweite\u00A0Auflage"},
      {"\\btxselectlanguage {german}\\btxeditionnumshort {3}{.}", "3.\u00A0Aufl."},
      {"\\btxselectlanguage {german}x \\btxselectlanguage {english}\\btxandlong {}", "x and"},
      {"\\btxselectlanguage {french}\\btxandlong {}", "and"},
  });
}

// jurabib: \jbbibargs builds the entry from the authors and the rest;
// \jbdoitem and \bibAnnoteFile only record.
TEST(LatexStyles, Jurabib) {
  // The name parts arrive as last, first, initials, "von" part and suffix, and print as "Geer,
  // Ingrid de". The colon after the names appears only when the author argument has content: with
  // {} the entry starts at its title. The closing period comes from \bibatsep, so "E" without it
  // ends bare. In the last case both \jbnote and \jbendnote carry the note, but it prints once,
  // and the unmatched brace before \bibhowcited leaves no trace.
  ExpectFamily("", {
      {"\\jbbibargs {\\bibnf {Knuth} {Donald~E.} {D.~E.} {} {}} {Donald~E. Knuth} {au}\n"
       "  {\\bibtfont {Computers \\& Typesetting}\\bibatsep\\ } {\\bibhowcited} \\jbdoitem\n"
       "  {{Knuth}{Donald~E.}{D.~E.}{}{}} {} {} \\bibAnnoteFile {knuth:ct}",
       "Knuth, Donald\u00A0E.: Computers &amp; Typesetting."},
      {"\\jbbibargs {\\bibnf {Geer} {Ingrid} {I.} {de} {}} {Ingrid de Geer} {au} {\\bibtfont {Earl}\\bibatsep\\ }"
       " {\\bibhowcited} \\jbdoitem {{Geer}{Ingrid}{I.}{de}{}} {} {} \\bibAnnoteFile {geer}",
       "Geer, Ingrid de: Earl."},
      {"\\jbbibargs {} {empty} {} {} {\\bibhowcited} \\jbdoitem {} {} {} \\bibAnnoteFile {set}", ""},
      {"\\jbbibargs {} {Gary Westfahl} {ed} {\\snded {\\sndeditorname}\\bibtfont {Space and Beyond}\\bibatsep\\ }"
       " {\\bibhowcited} \\jbdoitem {} {{Westfahl}{Gary}{G.}{}{}} {} \\bibAnnoteFile {westfahl:frontier}",
       "Space and Beyond."},
      {"\\jbbibargs {\\bibnf {Baez} {John~C.} {J.~C.} {} {}\\Bibbtasep \\bibnf {Lauda} {Aaron~D.} {A.~D.} {} {}}"
       " {x} {aus} {\\bibapifont {H}\\bibatsep\\  \\artvolumeformat {12} \\artnumberformat {2} \\jbPages{423--491}}"
       " {\\bibartperiodhowcited} \\jbdoitem {} {} {}",
       "Baez, John\u00A0C./Lauda, Aaron\u00A0D.: H. 12, Nr.\u00A02, 423–491"},
      {"\\jbbibargs {\\bibnf {Aks{\\i}n} {{\\\"O}zge} {{\\\"O}.} {} {}\\bibIMfont {\\Bibetal}} {x} {aus} {\\bibapifont {E}}"
       " {\\bibhowcited} \\jbdoitem {} {} {}",
       "Aksın, Özge et al.: E"},
      {"\\jbbibargs {\\bibnf {Aristotle} {} {} {} {}\\jbtiafed {\\bibfnfont {;} \\bibenf {Hicks} {Robert~Drew} {R.~D.}"
       " {} {} \\edfont {\\editorname}}} { Aristotle} {au} {\\bibtfont {De Anima}\\bibatsep\\ \\jbedafti {\\edbyname {}"
       " Hicks, Robert Drew,} Cambridge University Press} {\\bibhowcited} \\jbdoitem {} {} {}",
       "Aristotle; Hicks, Robert\u00A0Drew, editor: De Anima. Cambridge University Press"},
      {"\\bibtfont {C}\\bibatsep\\ \\jbedition {15\\thedname~\\editionname {}\\jbaensep} \\translator {A. and B.}{}{1}",
       "C. 15th\u00A0edition. trans. by A. and B.."},
      {"\\bibapifont {C}\\bibatsep\\ \\pervolumeformat {35} \\peryearformat {2011}, \\pernumberformat {4}\\jbissn"
       " {0097--8493}",
       "C. 35 [2011], Nr.\u00A04, ISSN 0097–8493"},
      {"\\bibapifont {T}\\bibatsep\\ \\incolledformat {\\bibenf {Seibt} {Ferdinand} {F.} {} {}}{\\edfont {\\editorname}}"
       "{\\bibbtfont {Europa}\\bibatsep\\ }{}{} Klett-Cotta",
       "T. In Seibt, Ferdinand, editor: Europa. Klett-Cotta"},
      {"\\jburldef {ctan}{http://www.ctan.org}%\n \\bibtfont {CTAN}\\bibatsep\\  \\jburluse {ctan}\\bibbudcsep"
       " {}\\urldatecomment 2006-10-01",
       "CTAN. ⟨URL: <a class=\"ext\" href=\"http://www.ctan.org\">http://www.ctan.org</a>⟩\u00A0– visited on 2006-10-01"},
      {"\\bibtfont {L}\\bibatsep\\  \\jbnote {1} {Ed. facs.} } {\\bibhowcited}  \\jbendnote {Ed. facs.}",
       "L., Ed. facs."},
  });
}

// ACM's reference format, with its preamble's fallbacks.
TEST(LatexStyles, AcmReferenceFormat) {
  ExpectFamily(
      "\\ifx \\showCODEN    \\undefined \\def \\showCODEN     #1{\\unskip}     \\fi\n"
      "\\ifx \\showDOI      \\undefined \\def \\showDOI       #1{#1}\\fi\n"
      "\\ifx \\showURL      \\undefined \\def \\showURL       {\\relax}        \\fi\n"
      "\\providecommand\\bibfield[2]{#2}\n\\providecommand\\bibinfo[2]{#2}\n"
      "\\providecommand\\showeprint[2][]{arXiv:#2}\n",
      {
          {"\\bibfield{author}{\\bibinfo{person}{L[eslie]~A. Aamport}.} \\bibinfo{year}{1986}.",
           "L[eslie]\u00A0A. Aamport. 1986."},
          {"\\newblock \\showarticletitle{The Gnats}.", "The Gnats."},
          {"\\showDOI{10.1145/1}", "10.1145/1"},
          {"x. \\showISSN{1234-5678} \\showISBNx{0-201-13448-9} \\showCODEN{X}", "x."},
          {"\\showeprint[arxiv]{1234.5678}", "arXiv:1234.5678"},
          {"\\urldef\\tempurl%\n\\url{http://www.ctan.org}\n\\showURL{%\n\\tempurl}",
           "<a class=\"ext\" href=\"http://www.ctan.org\">http://www.ctan.org</a>"},
      });
}

// Styles that define acmart's show commands where they are undefined
// (is-alpha, is-plain), and what bibnames.sty provides to the bibliographies
// that \input it.
TEST(LatexStyles, ShowCommandsAndBibnames) {
  // Here \showISSN prints its number, while under the ACM preamble above it prints nothing. The
  // \ifx test must therefore find the command undefined, even though the reading has a behaviour
  // of its own for it. \newif sits inside such a test too, and the switch it makes has to work in
  // the entries. \path takes its argument between two equal characters, here "|", so the
  // underscore in the address stays plain text.
  ExpectFamily(
      "\\ifx \\showISSN   \\undefined \\def \\showISSN  #1{ISSN #1}   \\fi\n"
      "\\ifx \\showURL    \\undefined \\def \\showURL {URL }          \\fi\n"
      "\\ifx \\ifshowURL \\undefined\n     \\newif \\ifshowURL\n     \\showURLtrue\n\\fi\n"
      "\\input bibnames.sty\n",
      {
          {"\\newblock \\showISSN{0097-8493}.", "ISSN 0097-8493."},
          {"\\ifshowURL {\\showURL \\path|http://x.org/ttb_en.pdf|}\\fi.", "URL http://x.org/ttb_en.pdf."},
          {"A user's guide to {\\PLOT}, \\CMR, \\singleletter{X}, 1\\ndash 2", "A user\u2019s guide to &lt;PLOT79&gt;, Computer Modern, X, 1\u20132"},
          {"methodology\\hyphen independent", "methodology-independent"},
      });
}

// The preamble asks through \csname whether hyphenation patterns exist for the language. Both
// branches hold only \typeout or \language, neither of which may print, so the result is the
// second argument whichever way the test goes.
TEST(LatexStyles, IeeeTran) {
  // The "plus" and "minus" parts belong to the glue and must be consumed with it, or they would
  // print as words. Glue of positive width becomes one space, while zero or negative width prints
  // nothing, so the fourth case gives "ab cd". Six hyphens are two em dashes.
  ExpectFamily(
      "\\providecommand{\\BIBforeignlanguage}[2]{{%\n"
      "\\expandafter\\ifx\\csname l@#1\\endcsname\\relax\n"
      "\\typeout{** WARNING: IEEEtran.bst: No hyphenation pattern has been}%\n"
      "\\typeout{** loaded for the language `#1'. Using the pattern for}%\n"
      "\\typeout{** the default language instead.}%\n"
      "\\else\n\\language=\\csname l@#1\\endcsname\n\\fi\n#2}}\n"
      "\\providecommand{\\BIBdecl}{\\relax}\n\\BIBdecl\n",
      {
          {"\\BIBforeignlanguage{french}{Le titre}", "Le titre"},
          {"A\\hskip 1em plus 0.5em minus 0.4em\\relax B", "A B"},
          {"Materials.\\hskip 1em plus 0.5em minus 0.4em\\relax Reading", "Materials. Reading"},
          {"a\\hskip 0pt plus 1fil b\\hspace{1em}c\\hspace*{-1em}d", "ab cd"},
          {"------, ``The gnats,''", "\u2014\u2014, \u201CThe gnats,\u201D"},
      });
}

// \MR removes the space before it and then adds its own, so "1986. \MR" ends up with a single
// space. \hrulefill fills a box of 3em and comes out as three dashes, followed by the thin space
// U+2009.
TEST(LatexStyles, Ams) {
  // The last line offers a \href that prints only its text. \providecommand must leave the
  // existing \href alone, otherwise the \MRhref case would lose its link.
  ExpectFamily(
      "\\providecommand{\\bysame}{\\leavevmode\\hbox to3em{\\hrulefill}\\thinspace}\n"
      "\\providecommand{\\MR}{\\relax\\ifhmode\\unskip\\space\\fi MR }\n"
      "\\providecommand{\\MRhref}[2]{%\n  \\href{http://www.ams.org/mathscinet-getitem?mr=#1}{#2}\n}\n"
      "\\providecommand{\\href}[2]{#2}\n",
      {
          // The rule LaTeX draws for a repeated author, as dashes of its length.
          {"\\bysame, \\emph{Title}", "\u2014\u2014\u2014\u2009, <i>Title</i>"},
          {"1986. \\MR{1234567}", "1986. MR 1234567"},
          {"\\MRhref{12}{MR 12}", "<a class=\"ext\" href=\"http://www.ams.org/mathscinet-getitem?mr=12\">MR 12</a>"},
      });
}

TEST(LatexStyles, NatbibAndNatdin) {
  ExpectFamily(
      "\\providecommand{\\natexlab}[1]{#1}\n"
      "\\makeatletter\n\\newcommand{\\dinatlabel}[1]%\n{\\ifNAT@numbers\\else\\NAT@biblabelnum{#1}\\fi}\n"
      "\\makeatother\n"
      "\\expandafter\\ifx\\csname urlstyle\\endcsname\\relax\n  \\providecommand{\\doi}[1]{doi: #1}\\else\n"
      "  \\providecommand{\\doi}{doi: \\begingroup \\urlstyle{rm}\\Url}\\fi\n",
      {
          {"\\dinatlabel{Aamport 1986{\\natexlab{c}}} \\textsc{Aamport}, L[eslie]~A.:",
           "[Aamport 1986c] <span style=\"font-variant:small-caps\">Aamport</span>, L[eslie]\u00A0A.:"},
          {"\\doi{10.1000/182}", "doi: 10.1000/182"},
          {"1981{\\natexlab{b}} \\citenamefont{Knuth} \\bibnamefont{D.} \\bibinfo{year}{1986}",
           "1981b Knuth D. 1986"},
      });
}

TEST(LatexStyles, Harvard) {
  ExpectFamily("", {
      {"Aamport, L.~A.  \\harvardyearleft 1986c\\harvardyearright .", "Aamport, L.\u00A0A. (1986c)."},
      {"Berry \\harvardand\\ Johnson", "Berry &amp; Johnson"},
      {"\\harvardurl{http://x.org/a}",
       "<b>URL:</b> <i><a class=\"ext\" href=\"http://x.org/a\">http://x.org/a</a></i>"},
  });
}

// REVTeX's and MNRAS's preambles make "@" a letter inside the environment,
// for their entries too; MNRAS's \mn@doi takes a delimited [#1].
TEST(LatexStyles, RevtexAndMnras) {
  ExpectFamily(
      "\\makeatletter\n"
      "\\providecommand \\href@noop [0]{\\@secondoftwo}%\n"
      "\\providecommand \\bibinfo  [0]{\\@secondoftwo}%\n"
      "\\providecommand \\bibfield  [0]{\\@secondoftwo}%\n"
      "\\def\\mn@urlcharsother{\\let\\do\\@makeother \\do\\$\\do\\&\\do\\#\\do\\^\\do\\_\\do\\%\\do\\~}\n"
      "\\def\\mn@doi{\\begingroup\\mn@urlcharsother \\@ifnextchar [ {\\mn@doi@}\n  {\\mn@doi@[]}}\n"
      "\\def\\mn@doi@[#1]#2{\\def\\@tempa{#1}\\ifx\\@tempa\\@empty \\href\n"
      "  {http://dx.doi.org/#2} {doi:#2}\\else \\href {http://dx.doi.org/#2} {#1}\\fi\n  \\endgroup}\n"
      "\\def\\pair(#1,#2){#2-#1}\\def\\upto#1.{[#1]}\\def\\opt{\\@ifnextchar[{A}{B}}\n",
      {
          {"\\bibfield  {author} {\\bibinfo {author} {\\bibfnamefont {L.~A.}\\ \\bibnamefont\n  {Aamport}},\\ }"
           "\\href@noop {} {\\bibinfo  {journal} {J}}",
           "L.\u00A0A. Aamport, J"},
          {"Ohl T., \\mn@doi [Computer Physics Communications]\n  {https://doi.org/10.1/x}, 90",
           "Ohl T., <a class=\"ext\" href=\"http://dx.doi.org/https://doi.org/10.1/x\">Computer Physics "
           "Communications</a>, 90"},
          {"\\mn@doi{10.1/x}", "<a class=\"ext\" href=\"http://dx.doi.org/10.1/x\">doi:10.1/x</a>"},
          {"\\pair(a,b) \\upto {x}.y \\upto z", "b-a [x]y [z]"},
          {"\\opt[x] \\opt y", "A[x] By"},
      });
}

// TeX's own means, as far as a bibliography can know what they test.
TEST(LatexStyles, TexMeans) {
  // \acro and \natexlab count as defined already, so their "no" fallbacks must not be taken, and
  // the second test on \mine must not replace "mine" by "again". \let gives \same the same meaning
  // as \mine, which is why \ifx later finds them equal.
  ExpectFamily(
      "\\makeatletter\\newif\\if@long \\@longtrue \\def\\x@y{XY}\\makeatother\n"
      "\\ifx \\undefined \\acro \\def\\acro#1{no}\\fi\n"
      "\\ifx \\undefined \\mine \\def\\mine{mine}\\fi\n"
      "\\ifx \\mine \\undefined \\def\\mine{again}\\fi\n"
      "\\expandafter\\ifx\\csname natexlab\\endcsname\\relax\\def\\natexlab#1{no}\\fi\n"
      "\\expandafter\\ifx\\csname newthing\\endcsname\\relax\\def\\newthing{new}\\fi\n"
      "\\let\\same=\\mine\n"
      "\\def\\twice#1{#1#1}\n",
      {
          {"\\acro{ABC} \\mine{} \\newthing{} \\natexlab{a}",
           "<span style=\"font-variant:small-caps\">ABC</span> mine new a"},
          {"\\ifx\\mine\\same T\\else F\\fi \\ifx ab T\\else F\\fi \\ifx aa T\\else F\\fi", "TF T"},
          {"\\ifdefined\\mine T\\else F\\fi \\ifdefined\\nothing T\\else F\\fi", "TF"},
          {"\\ifcsname x@y\\endcsname T\\fi\\ \\csname x@y\\endcsname\\ \\csname nothing\\endcsname.", "T XY ."},
          {"\\makeatletter\\@nameuse{x@y} \\x@y", "XY XY"},
          {"\\@nameuse{x@y}", "nameusex@y"},  // without \\makeatletter, \\@ and then letters
          {"\\makeatletter\\if@long L\\else S\\fi \\@longfalse \\if@long L\\else S\\fi\\makeatother", "LS"},
          {"\\makeatletter\\@ifundefined{mine}{U}{D} \\@ifundefined{nothing}{U}{D}", "D U"},
          {"\\ifnum 3>2 a\\fi \\ifnum 1=2 b\\else c\\fi \\ifdim\\lastskip>0pt d\\fi", "ac"},
          {"\\iffalse \\ifx ab x\\else y\\fi z\\else w\\fi \\iftrue t\\else \\iffalse\\fi f\\fi", "wt"},
          {"\\expandafter\\expandafter\\expandafter\\textit\\expandafter{\\mine}", "<i>mine</i>"},
          // the "{" that \\expandafter puts back opens an argument that its expansion closes
          {"\\expandafter\\twice\\expandafter{\\mine}", "minemine"},
          {"\\expandafter\\twice\\expandafter{\\mine x}y", "minexminexy"},
          {"\\expandafter\\twice\\expandafter{\\mine", "minemine"},
          {"a\\fi b\\else c", "abc"},  // an \else or \fi that closes nothing does nothing
          {"\\ifx a", ""},
          {"\\csname unclosed", ""},
      });
}

// Bombs: nesting and loops stay linear and within the expansion allowance.
TEST(LatexStyles, TexMeansBounded) {
  // Both \a and \z lead back to themselves and would expand for ever. \newif makes \ifdeep a known
  // conditional, so skipped text has to count it as a nested level.
  Definitions definitions;
  definitions.Read("\\def\\a{\\csname a\\endcsname}\\def\\z{\\expandafter\\z}\\newif\\ifdeep");
  const auto repeat = [](std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  };
  // In the second input 200000 \ifdeep open inside a false branch. The \else commands belong to
  // the innermost of them and change nothing, and it takes 200001 \fi to close them all together
  // with the \iffalse. With one fewer, "out" would still be skipped. The order of the list matters
  // because the checks below use the first two by index.
  const std::vector<std::string> inputs = {
      repeat("\\ifx aa", 200000) + "in" + repeat("\\fi", 200000),
      "\\iffalse" + repeat("\\ifdeep", 200000) + repeat("\\else", 3) + repeat("\\fi", 200001) + " out",
      repeat("\\expandafter", 300000) + "x",
      "\\a", "\\z", repeat("\\csname ", 100000) + repeat("\\endcsname", 100000),
  };
  for (const std::string& input : inputs) {
    const EntryResult r = ReadEntry(input, definitions, {});
    // Output may exceed the input only by what expansion is allowed to add. The message shows just
    // the first 40 characters, since these inputs run to megabytes.
    EXPECT_LE(r.content.text.size(), input.size() + kExpansionAllowance) << input.substr(0, 40);
  }
  // Staying within the bound is not enough: the text behind the deepest nesting must still come
  // out, so an early stop would fail here.
  EXPECT_EQ(html::DebugHtml(ReadEntry(inputs[0], definitions, {}).content), "in");
  EXPECT_EQ(html::DebugHtml(ReadEntry(inputs[1], definitions, {}).content), "out");
  // A stopped loop has to be reported, so that a caller can tell cut-off output from complete
  // output.
  EXPECT_TRUE(ReadEntry("\\a", definitions, {}).expansion_stopped);
  EXPECT_TRUE(ReadEntry("\\z", definitions, {}).expansion_stopped);
}

}  // namespace
}  // namespace quillmark::latex
