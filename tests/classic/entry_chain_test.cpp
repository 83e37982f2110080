// Worked examples of the entry rule chain (src/classic/entry_chain.h), each run
// against the chain and the naive reference model.
#include <string>

#include "rule_examples.h"

namespace {

using namespace quillmark::testing::examples;  // NOLINT(google-build-using-namespace)
using quillmark::testing::Field;
using quillmark::testing::Show;

// ----------------------------------------------------------- ConvertEntry

struct EntryCase {
  const char* what;
  // Copied to Settings::ExcAnno: true puts the annotation into an HTML comment, false into a
  // visible div.
  bool exc_anno;
  Text text;
  // Most rows give just the result text. The entry body and section rows also state the console
  // output and the slot fields that the conversion must fill.
  Expect want;
};

TEST(ConvertEntry, Examples) {
  // Starts the result of any text here that has no leading line feed. The entry body row begins
  // with one, which turns into a space, so four spaces are expected there.
  const Text three = "   ";
  const EntryCase cases[] = {
      {"capital and small letters",
       false,
       "\\CYRM\\cyro\\cyrs\\cyrk\\cyrv\\cyra",
       {three + "\xCC\xEE\xF1\xEA\xE2\xE0"}},
      {"longer names win", false, "\\cyrsh\\cyrk\\cyro\\cyrl\\cyra", {three + "\xF8\xEA\xEE\xEB\xE0"}},
      {"soft sign", false, "\\cyrsftsn", {three + "\xFC"}},
      {"numero sign", false, "\\cyr\\textnumero 5", {three + "No. 5"}},
      {"bare font switch", false, "{\\cyr x}", {three + "{ x}"}},
      {"font switch before a letter", false, "\\cyr\\cyra", {three + "\xE0"}},
      {"deleted switch rebuilds itself", false, "\\c\\cyryr", {three}},
      {"capital name after small prefix", false, "\\cyrE\\cyrSHCH\\CYRYA", {three + "\xC5\xD9\xDF"}},
      {"tilde in an address", false, "a/~b~c", {three + "a/~b&nbsp;c"}},
      {"literal tilde placeholder", false, "&myTilda", {three + "/~"}},
      {"hyphenation hint before line break", false, "a\\\\-b", {three + "a\\b"}},
      {"line break", false, "a\\\\b", {three + "a<br>b"}},
      {"dashes", false, "x \"--- y --- z -- w", {three + "x &mdash; y &mdash; z &ndash; w"}},
      {"four hyphens", false, "a----b", {three + "a&mdash;-b"}},
      {"quotes and guillemets", false, "``a'' <<b>>", {three + "&#147;a&#148; &laquo;b&raquo;"}},
      {"percent and dollar", false, "5\\% $x$", {three + "5% x"}},
      {"line feeds become spaces", false, "a\nb\n", {three + "a b "}},
      {"language switches",
       false,
       "\\selectlanguageifdefined{russian}R\\selectlanguageifdefined{english}E",
       {three + "RE"}},
      {"new block", false, "a\\newblock b", {three + "a\n\t\t b"}},
      {"emphasis, super- and subscript",
       false,
       "\\emph{e} x^{2} y_{i}",
       {three + "<i>e</i> x<sup>2</sup> y<sub>i</sub>"}},
      {"web address",
       false,
       "\\BibUrl{site/~me/}",
       {three + kUrlOpen + "http://site/~me\">site/~me/" + kUrlClose}},
      {"web address with a scheme",
       false,
       "\\BibUrl{https://a.org/}",
       {three + kUrlOpen + "https://a.org/\">https://a.org/" + kUrlClose}},
      {"underscore in an address is a subscript first",
       false,
       "\\BibUrl{a_b.c/}",
       {three + kUrlOpen + "http://\">" + kUrlClose + "a<sub>.c/</sub>"}},
      {"annotation hidden", true, "\\BibAnnote{Good book}", {three + "\t</div>\n\t<!--Good book-->\n"}},
      {"annotation shown",
       false,
       "\\BibAnnote{Good book}",
       {three + "\t</div>\n\t<div class=\"bibannote\">Good book</div>\n"}},
      {"deletion brings hyphens together in a hidden annotation",
       true,
       "\\BibAnnote{a -$-> b}",
       {three + "\t</div>\n\t<!--a --> b-->\n"}},
      {"nothing to convert", false, "plain text", {three + "plain text"}},
      {"empty text", false, "", {three}},
      {"entry body",
       false,
       "\n\\BibAuthor{Ivanov~I.} \\BibTitle{Book {One}}",
       {"    " + kAuthorOpen + "Ivanov&nbsp;I." + kAuthorClose + " \t<b>Book {One}</b>",
        "",
        1,
        {{1, Field::Anchor, "Ivanov&nbsp;I."}, {1, Field::Title, "Book {One&exSKOBKA"}}}},
      {"section inside an entry",
       false,
       "text \\BibSection{s}{Sec} more",
       {three + "text } more",
        "GENERATED: <Sec>\r\n",
        2,
        {{1, Field::Title, "Sec"}, {1, Field::Key, "empty"}}}},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for the row, so an ExcAnno of true does not carry over to the next one.
    quillmark::Settings settings;
    settings.ExcAnno = c.exc_anno;
    // The lambda calls convert_entry through the rules it is handed, so the same call serves both
    // implementations.
    ExpectBoth(
        StartAtSlot1,
        [&](const TextRules& rules, quillmark::Run& run) { return rules.convert_entry(run, c.text); }, c.want,
        settings);
  }
}

// Names without their prefix; the test adds "\\CYR" or "\\cyr" in front.
struct LetterName {
  const char* capital;
  const char* small;
};

// The alphabet with each letter's index as its position.
const LetterName kAlphabet[32] = {
    {"A", "a"},       {"B", "b"},         {"V", "v"},     {"G", "g"},         {"D", "d"},
    {"E", "e"},       {"ZH", "zh"},       {"Z", "z"},     {"I", "i"},         {"ISHRT", "ishrt"},
    {"K", "k"},       {"L", "l"},         {"M", "m"},     {"N", "n"},         {"O", "o"},
    {"P", "p"},       {"R", "r"},         {"S", "s"},     {"T", "t"},         {"U", "u"},
    {"F", "f"},       {"H", "h"},         {"C", "c"},     {"CH", "ch"},       {"SH", "sh"},
    {"SHCH", "shch"}, {"HRDSN", "hrdsn"}, {"ERY", "ery"}, {"SFTSN", "sftsn"}, {"EREV", "erev"},
    {"YU", "yu"},     {"YA", "ya"},
};

TEST(ConvertEntry, EveryLetterMacro) {
  // Going through the whole alphabet covers names that begin with another name, such as S, SH and
  // SHCH or E, ERY and EREV, where a match that stops too early would leave letters behind.
  for (int k = 0; k < 32; ++k) {
    const LetterName& letter = kAlphabet[k];
    SCOPED_TRACE(letter.capital);
    // In Windows-1251 these capitals run from 0xC0 to 0xDF and the small letters from 0xE0 to 0xFF
    // in alphabet order, so the position in kAlphabet gives the byte: SH is at 24, hence 0xD8 and
    // 0xF8. Moving a row would change the expected letter.
    const Text capital(1, static_cast<char>(0xC0 + k));
    const Text small(1, static_cast<char>(0xE0 + k));
    // Each form alone, then all three run together with a plain letter after
    // each, which must not be taken into the name.
    const Text text =
        Text("\\CYR") + letter.capital + "|\\cyr" + letter.small + "|\\cyr" + letter.capital + "x";
    // The case of the name decides, not that of the prefix, so "\\cyr" with a capital name gives
    // the capital. For k = 0 the text "\\CYRA|\\cyra|\\cyrAx" must become 0xC0, 0xE0 and 0xC0 with
    // the bars and the x kept.
    ExpectBoth(StartAtSlot1,
               [&](const TextRules& rules, quillmark::Run& run) { return rules.convert_entry(run, text); },
               {"   " + capital + "|" + small + "|" + capital + "x"});
  }
}

// A deletion can join a backslash to the word after it, and the joined word
// must be converted by the rules that follow.
TEST(ConvertEntry, DeletionsThatFormBackslashWords) {
  // Deleting the dollar from "\\$emph{x}" leaves "\\emph{x}", which the later emphasis rule wraps.
  // The split language switch shows that dollars go before switches are searched for, since the
  // joined switch is deleted too. In the row with the russian switch the deletion takes the
  // backslash along, so "emph{z}" stays plain text.
  const struct {
    Text text;
    Text result;
  } cases[] = {
      {"\\$emph{x}", "   <i>x</i>"},
      {"\\$$cyra", "   \xE0"},
      {"a\\$Bib$Title{t}", "   a\t<b>t</b>"},
      {"\\\\-BibTitle{t}", "   \t<b>t</b>"},
      {"\\selectlanguageifdefined{russian}emph{z}", "   emph{z}"},
      {"\\s$electlanguageifdefined{english}x", "   x"},
  };
  for (const auto& c : cases) {
    // These rows have no name, so the input itself, made printable, labels a failure.
    SCOPED_TRACE(Show(c.text));
    ExpectBoth(StartAtSlot1,
               [&](const TextRules& rules, quillmark::Run& run) { return rules.convert_entry(run, c.text); },
               {c.result});
  }
}

}  // namespace
