// The worked examples of the text conversion rules, each run against both
// the production functions and the naive reference models: result, console
// lines, CurBook and the table slots the example names.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "recorded_rules.h"
#include "reference/naive_text_rules.h"
#include "reference/outcome.h"
#include "text_rules.h"

namespace {

using quillmark::Text;
using quillmark::testing::Differences;
using quillmark::testing::Field;
using quillmark::testing::FieldOf;
using quillmark::testing::Fill;
using quillmark::testing::Outcome;
using quillmark::testing::Prepare;
using quillmark::testing::RunFresh;
using quillmark::testing::Show;
using quillmark::testing::SlotIs;

// One implementation's text rules as function pointers, so that a test body written once against
// this struct can run on either side. The member types come from the reference functions; a
// production function with another signature fails to compile in kBoth instead of being called
// wrongly. wrap_macro, wrap_groups, extract_sections and convert_entry are called with the Run
// whose table and console they may change, while replace_all works on text alone.
struct TextRules {
  const char* name;
  decltype(&quillmark::reference::ReplaceAll) replace_all;
  decltype(&quillmark::reference::WrapMacro) wrap_macro;
  decltype(&quillmark::reference::WrapGroups) wrap_groups;
  decltype(&quillmark::reference::ExtractSections) extract_sections;
  decltype(&quillmark::reference::ConvertEntry) convert_entry;
};

// ExpectBoth and the nested address test collect one outcome per row and then compare outcomes[0]
// with outcomes[1]. A row added here would be checked against the expected values but left out of
// that comparison. The name is what SCOPED_TRACE prints to tell which side failed.
const TextRules kBoth[] = {
    {"reference", &quillmark::reference::ReplaceAll, &quillmark::reference::WrapMacro,
     &quillmark::reference::WrapGroups, &quillmark::reference::ExtractSections,
     &quillmark::reference::ConvertEntry},
    {"production", &quillmark::recorded::ReplaceAll, &quillmark::recorded::WrapMacro,
     &quillmark::recorded::WrapGroups, &quillmark::recorded::ExtractSections,
     &quillmark::recorded::ConvertEntry},
};

// The fragments of the entry rule chain.
const Text kAuthorOpen = "\n\t<div class=\"bibtitle\"><a name=\"&Index;\" class=\"int\">[&Index;]</a> <i>";
const Text kAuthorClose = "</i>\n\t<br>\n";
const Text kTitleOpen = "\t<b>";
const Text kTitleClose = "</b>";
// The opening stops inside the href quotes. The conversion adds the link target, then "\">", then
// the address as shown, so an expected web address is always kUrlOpen + target + "\">" + address +
// kUrlClose.
const Text kUrlOpen = "\n\t</div>\n\t<div class=\"biburl\"><a class=\"ext\" href=\"http://";
const Text kUrlClose = "</a></div>\n";
const Text kNestedUrlLine = "[102:0] Error: Web addresses nested too deeply; link targets left empty.\r\n";

// What a call must give. cur_book -1 leaves CurBook unchecked.
struct Expect {
  Text result;
  // Leaving the console out still checks it: the default asks for no console output at all.
  // cur_book and slots, in contrast, check nothing when left out, so an example has to name the
  // slots it cares about.
  std::string console = {};
  std::int32_t cur_book = -1;
  std::vector<SlotIs> slots = {};
};

// The setup for examples that start with nothing read yet. CurBook is then 1, the slot where a
// title or author capture lands and where a first section is stored.
void StartAtSlot1(quillmark::Run& run) { run.table.StartReading(); }

// Texts are compared in their Show form, so that a failure prints line ends, tabs and single high
// bytes legibly. The checks are EXPECT, not ASSERT: a wrong result does not hide a wrong console
// line or slot, and ExpectBoth still goes on to the other implementation.
void ExpectOutcome(const Outcome& got, const Expect& want) {
  EXPECT_EQ(Show(got.result), Show(want.result));
  EXPECT_EQ(Show(got.console), Show(want.console));
  if (want.cur_book >= 0) {
    EXPECT_EQ(got.cur_book, want.cur_book);
  }
  for (const SlotIs& slot : want.slots) {
    EXPECT_EQ(Show(FieldOf(got, slot.slot, slot.field)), Show(slot.value))
        << "slot " << slot.slot << " field " << static_cast<int>(slot.field);
  }
}

// Runs call on both implementations, checks each against want and the two
// against each other (so side effects the example does not name agree too).
template <typename Call>
void ExpectBoth(const Prepare& setup, const Call& call, const Expect& want,
                const quillmark::Settings& settings = {}) {
  std::vector<Outcome> outcomes;
  for (const TextRules& rules : kBoth) {
    SCOPED_TRACE(rules.name);
    // The setup is handed over again for each implementation, so both begin from the same table
    // state and settings. The lambda binds the current row of kBoth, which leaves call itself free
    // of any knowledge of which side it is testing.
    outcomes.push_back(RunFresh(
        setup, [&](quillmark::Run& run) { return call(rules, run); }, settings));
    ExpectOutcome(outcomes.back(), want);
  }
  // Differences gives an empty string when two outcomes agree; otherwise its text becomes the
  // failure message.
  EXPECT_EQ(Differences(outcomes[0], outcomes[1]), "");
}

// ------------------------------------------------------------- ReplaceAll

struct ReplaceCase {
  const char* what;
  Text text;
  Text old;
  Text replacement;
  Text expected;
};

TEST(ReplaceAll, Examples) {
  // The rescan rows fix that a replacement can complete a new occurrence with the bytes before it.
  // In "\\\\%" (two backslashes and a percent sign) replacing "\\%" by "%" leaves one backslash
  // and the percent sign, which match again and end as "%". A single pass that continues after the
  // replacement would fail these rows. The NUL row gives its lengths explicitly, because a text
  // built from a plain literal would stop at the first NUL.
  const ReplaceCase cases[] = {
      {"absent text comes back unchanged", "abc", "x", "y", "abc"},
      {"empty text", "", "a", "b", ""},
      {"searched text longer than the text", "ab", "abc", "", "ab"},
      {"empty replacement deletes", "a$b$$c$", "$", "", "abc"},
      {"every occurrence", "a~b~c", "~", "&nbsp;", "a&nbsp;b&nbsp;c"},
      {"leftmost occurrence first", "aaa", "aa", "b", "ba"},
      {"replacement longer than the searched text", "----", "--", "&ndash;", "&ndash;&ndash;"},
      {"odd run leaves one byte", "x<<<y", "<<", "&laquo;", "x&laquo;<y"},
      {"rescan: backslash pair before percent", "\\\\%", "\\%", "%", "%"},
      {"rescan: deletion joins a new occurrence", "\\c\\cyryr", "\\cyr", "", ""},
      {"rescan: deletion chain", "\\-\\\\--", "\\-", "", ""},
      {"bytes above 0x7F and NUL", Text("\x80\0\xFF\0", 4), Text("\0", 1), "-", "\x80-\xFF-"},
      {"whole text", "\\newblock", "\\newblock", "\n\t\t", "\n\t\t"},
      {"case matters", "\\CYRA\\cyra", "\\cyrA", "?", "\\CYRA\\cyra"},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The Run is unused here, but it still lets ExpectBoth check that the console stays empty and
    // that both sides leave the same state.
    ExpectBoth(StartAtSlot1,
               [&](const TextRules& rules, quillmark::Run&) {
                 return rules.replace_all(c.text, c.old, c.replacement);
               },
               {c.expected});
  }
}

// -------------------------------------------------------------- WrapMacro

struct WrapCase {
  const char* what;
  Text text;
  Text macro;
  Text open;
  Text close;
  Expect want;
};

TEST(WrapMacro, Examples) {
  // The rows follow from a few steps. Closing braces of inner groups are masked, the byte after
  // the macro name is skipped, normally the opening brace, and the argument runs to the first
  // closing brace left. So "\\emphasis{a}" loses "\\emph" and the "a" after it, and its argument
  // is "sis{a". With no closing brace the argument is empty and the text stays behind the closing
  // fragment. Masks become braces again at the end, but a title is captured before that, which is
  // why its slot holds &exSKOBKA.
  const WrapCase cases[] = {
      {"two uses", "a \\emph{b} c \\emph{d} e", "\\emph", "<i>", "</i>", {"a <i>b</i> c <i>d</i> e"}},
      {"inner group stays", "\\emph{x {y} z}", "\\emph", "<i>", "</i>", {"<i>x {y} z</i>"}},
      {"group before the use", "{a} \\emph{b}", "\\emph", "<i>", "</i>", {"{a} <i>b</i>"}},
      {"unclosed argument", "\\emph{a", "\\emph", "<i>", "</i>", {"<i></i>a"}},
      {"byte after the macro skipped", "x^2 y", "^", "<sup>", "</sup>", {"x<sup></sup> y"}},
      {"braced superscripts", "a^{1} b^{2}", "^", "<sup>", "</sup>", {"a<sup>1</sup> b<sup>2</sup>"}},
      {"no braces: first use only", "a^b c^d", "^", "<sup>", "</sup>", {"a<sup></sup> c^d"}},
      {"use without its own group", "\\emph \\emph{a}", "\\emph", "<i>", "</i>", {"<i>\\emph{a</i>"}},
      {"unclosed later group gets a brace", "\\emph{b} {a", "\\emph", "<i>", "</i>", {"<i>b</i> {}a"}},
      {"absent macro: unchanged, placeholders too",
       "{a} &exSKOBKA {b",
       "\\emph",
       "<i>",
       "</i>",
       {"{a} &exSKOBKA {b"}},
      {"name inside a longer name", "\\emphasis{a}", "\\emph", "<i>", "</i>", {"<i>sis{a</i>"}},
      {"argument ends at the first closing brace", "\\emph{a}b}", "\\emph", "<i>", "</i>", {"<i>a</i>b}"}},
      {"web address: target trimmed and one byte short",
       "\\BibUrl{ files/page1 }",
       "\\BibUrl",
       kUrlOpen,
       kUrlClose,
       {kUrlOpen + "files/page\"> files/page1 " + kUrlClose}},
      {"web address: empty argument",
       "\\BibUrl{}",
       "\\BibUrl",
       kUrlOpen,
       kUrlClose,
       {kUrlOpen + "\">" + kUrlClose}},
      {"web address: one byte",
       "\\BibUrl{x}",
       "\\BibUrl",
       kUrlOpen,
       kUrlClose,
       {kUrlOpen + "\">x" + kUrlClose}},
      {"title capture keeps the masked inner brace",
       "\\BibTitle{T {x} y}",
       "\\BibTitle",
       kTitleOpen,
       kTitleClose,
       {"\t<b>T {x} y</b>", "", 1, {{1, Field::Title, "T {x&exSKOBKA y"}, {1, Field::Anchor, ""}}}},
      {"author capture: the first use is kept",
       "\\BibAuthor{A} \\BibAuthor{B}",
       "\\BibAuthor",
       "<",
       ">",
       {"<A> <B>", "", 1, {{1, Field::Anchor, "A"}, {1, Field::Title, ""}}}},
      {"author capture of an unclosed argument is empty",
       "\\BibAuthor{A",
       "\\BibAuthor",
       "<",
       ">",
       {"<>A", "", 1, {{1, Field::Anchor, ""}}}},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectBoth(
        StartAtSlot1,
        [&](const TextRules& rules, quillmark::Run& run) {
          return rules.wrap_macro(run, c.text, c.macro, c.open, c.close);
        },
        c.want);
  }
}

TEST(WrapMacro, CapturesGoToSlotCurBook) {
  const Prepare at_slot_4 = [](quillmark::Run& run) {
    run.table.StartReading();
    run.table.MoveCursor(4);
    // The old values show what a capture leaves alone. \BibTitle must replace the title of slot 4,
    // keep the author beside it, and not touch slot 1.
    Fill(run, 4, "", 3, "old author", "old title");
  };
  ExpectBoth(
      at_slot_4,
      [](const TextRules& rules, quillmark::Run& run) {
        return rules.wrap_macro(run, "\\BibTitle{New}", "\\BibTitle", "", "");
      },
      {"New", "", 4, {{4, Field::Title, "New"}, {4, Field::Anchor, "old author"}, {1, Field::Title, ""}}});
}

// wrap_groups is the stage of wrap_macro before the masks are turned back. The first two inputs
// also appear in the WrapMacro examples, where the same places hold "}" instead of &exSKOBKA. In
// "{a", which is never closed, the mask is put directly after the opening brace, hence "{}a"
// there.
TEST(WrapGroups, LeavesPlaceholders) {
  const WrapCase cases[] = {
      {"unclosed later group", "\\emph{b} {a", "\\emph", "<i>", "</i>", {"<i>b</i> {&exSKOBKAa"}},
      {"masked inner group", "\\emph{x {y} z}", "\\emph", "<i>", "</i>", {"<i>x {y&exSKOBKA z</i>"}},
      {"inner group after the use", "\\emph{a} {b}", "\\emph", "<i>", "</i>", {"<i>a</i> {b&exSKOBKA"}},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectBoth(
        StartAtSlot1,
        [&](const TextRules& rules, quillmark::Run& run) {
          return rules.wrap_groups(run, c.text, c.macro, c.open, c.close);
        },
        c.want);
  }
}

// \BibUrl{ nested n deep around a short address.
Text NestedUrls(int depth, const Text& core) {
  Text text;
  // Depth 2 around "ab" gives "\\BibUrl{\\BibUrl{ab}}". The braces balance at any depth, so a
  // nested test exercises the budget and not the handling of unclosed arguments.
  for (int i = 0; i < depth; ++i) text += "\\BibUrl{";
  text += core;
  for (int i = 0; i < depth; ++i) text += "}";
  return text;
}

TEST(WrapGroups, NestedAddressesShareOneBudget) {
  // Every level's link target copies the whole converted address inside it,
  // so the copies double per level: a dozen levels stay within the budget,
  // thirty go far beyond it and are reported once.
  std::vector<Outcome> shallow;
  // With "<" and ">" as fragments, a level of L bytes grows to 2L + 3: the target of L - 1 bytes,
  // "\">", the L bytes shown and the two fragments. From the 2 bytes of "ab" that makes 7, then
  // 17, and about 20 thousand after twelve levels; thirty would need over five thousand million.
  std::vector<Outcome> deep;
  for (const TextRules& rules : kBoth) {
    SCOPED_TRACE(rules.name);
    shallow.push_back(RunFresh(StartAtSlot1, [&](quillmark::Run& run) {
      return rules.wrap_macro(run, NestedUrls(12, "ab"), "\\BibUrl", "<", ">");
    }));
    EXPECT_EQ(shallow.back().console, "");
    deep.push_back(RunFresh(StartAtSlot1, [&](quillmark::Run& run) {
      return rules.wrap_macro(run, NestedUrls(30, "ab"), "\\BibUrl", "<", ">");
    }));
    EXPECT_EQ(deep.back().console, kNestedUrlLine);
    // Once the budget is spent, a further level adds its fragments around an empty target instead
    // of a copy, so the result stays within a small multiple of the allowance.
    EXPECT_LT(deep.back().result.size(), 4 * quillmark::LinkTargetAllowance);
  }
  EXPECT_EQ(Differences(shallow[0], shallow[1]), "");
  EXPECT_EQ(Differences(deep[0], deep[1]), "");
  // The innermost level converts first and keeps its target.
  EXPECT_NE(deep[0].result.find("<a\">ab>"), std::string::npos);
}

TEST(WrapGroups, BudgetBoundaryIsInclusive) {
  // "\BibUrl{\BibUrl{" + n bytes + "}} ": the inner target copies n bytes,
  // the outer one the inner conversion, 2n + 1 bytes; the budget is the text's
  // n + 19 bytes plus the allowance. With n = (allowance + 18) / 2 the copies
  // fill it exactly; one byte more and the outer target is left empty.
  const std::size_t n = (quillmark::LinkTargetAllowance + 18) / 2;
  for (const std::size_t length : {n, n + 1}) {
    SCOPED_TRACE(length);
    const Text x(length, 'a');
    const Text shorter(length - 1, 'a');
    const Text inner = shorter + "\">" + x;
    const bool fits = length == n;
    // A target is the address without its last byte. For the outer address that is the inner
    // conversion with x shortened by one, which gives the second "shorter". The inner target is
    // there in both cases, because the inner address is converted first and is charged while there
    // is still room.
    const Text outer_target = fits ? shorter + "\">" + shorter : Text();
    const Expect want{outer_target + "\">" + inner + " ", fits ? "" : kNestedUrlLine};
    ExpectBoth(
        StartAtSlot1,
        [&](const TextRules& rules, quillmark::Run& run) {
          return rules.wrap_groups(run, "\\BibUrl{\\BibUrl{" + x + "}} ", "\\BibUrl", "", "");
        },
        want);
  }
}

// -------------------------------------------------------- ExtractSections

struct SectionCase {
  const char* what;
  Prepare setup;
  Text text;
  Expect want;
};

// CurBook at cur with slot cur numbered number, as during reading.
Prepare ReadingAt(std::int32_t cur, std::int32_t number) {
  // Both values are captured by copy, since the lambda is stored in a case and runs after
  // ReadingAt has returned. The number matters to the examples: a section stored after slot cur
  // takes over that slot's number, as slot 6 gets 4 in the case at slot 5.
  return [cur, number](quillmark::Run& run) {
    run.table.StartReading();
    run.table.MoveCursor(cur);
    Fill(run, cur, "", number);
  };
}

// Slot 1 holds a section registered with an empty title; CurBook is 2.
void FirstSectionWithoutTitle(quillmark::Run& run) {
  // This is the state that "\\BibSection{s3}" alone leaves behind. A title is picked up from the
  // next text while CurBook is 2, the title in slot 1 is empty and the text starts with a brace
  // after any spaces; the cases below break these conditions one at a time.
  run.table.StartReading();
  Fill(run, 1, "empty", 0, "s3", "");
  run.table.MoveCursor(2);
}

TEST(ExtractSections, Examples) {
  // One byte after the label's closing brace is skipped, normally the title's opening brace. If it
  // is a space, as in "{s} {T}", the title keeps its own braces. The title's closing brace stays
  // in the text, which explains the lone "}" in many results. The GENERATED line is written before
  // the pickup: "{Pre}\\BibSection{s}" reports an empty title and yet slot 1 ends with "{Pre}".
  // With CurBook past 1 a section goes to slot CurBook + 1 without moving CurBook, so a second one
  // overwrites the first.
  const SectionCase cases[] = {
      {"first section takes slot 1",
       StartAtSlot1,
       "\\BibSection{s1}{Books}",
       {"}",
        "GENERATED: <Books>\r\n",
        2,
        {{1, Field::Key, "empty"},
         {1, Field::Anchor, "s1"},
         {1, Field::Title, "Books"},
         {1, Field::Number, "0"}}}},
      {"later section goes after CurBook",
       ReadingAt(5, 4),
       "x \\BibSection{s2}{A {B} C} y",
       {"x } y",
        "GENERATED: <A {B} C>\r\n",
        5,
        {{6, Field::Key, "empty"},
         {6, Field::Anchor, "s2"},
         {6, Field::Title, "A {B} C"},
         {6, Field::Number, "4"},
         {5, Field::Key, ""}}}},
      {"label alone",
       StartAtSlot1,
       "\\BibSection{s3}",
       {"",
        "GENERATED: <>\r\n",
        2,
        {{1, Field::Anchor, "s3"}, {1, Field::Title, ""}, {1, Field::Key, "empty"}}}},
      {"title on the next line is picked up",
       FirstSectionWithoutTitle,
       "{Title}",
       {"{Title}", "", 2, {{1, Field::Title, "{Title}"}, {1, Field::Anchor, "s3"}}}},
      {"picked up after leading spaces",
       FirstSectionWithoutTitle,
       "   {Title} more",
       {"   {Title} more", "", 2, {{1, Field::Title, "{Title}"}}}},
      {"pickup without a closing brace leaves the title empty",
       FirstSectionWithoutTitle,
       " {Title",
       {" {Title", "", 2, {{1, Field::Title, ""}}}},
      {"pickup needs a brace first",
       FirstSectionWithoutTitle,
       "x{Title}",
       {"x{Title}", "", 2, {{1, Field::Title, ""}}}},
      {"two spaces and a brace: too short to drop a space",
       FirstSectionWithoutTitle,
       " {",
       {" {", "", 2, {{1, Field::Title, ""}}}},
      {"no pickup while CurBook is not 2",
       [](quillmark::Run& run) {
         // Slot 1 is the same as in the pickup cases, so CurBook is the one thing that can stop
         // the pickup here.
         FirstSectionWithoutTitle(run);
         run.table.MoveCursor(3);
       },
       "{Title}",
       {"{Title}", "", 3, {{1, Field::Title, ""}}}},
      {"pickup sees text before the command",
       StartAtSlot1,
       "{Pre}\\BibSection{s}",
       {"{Pre}", "GENERATED: <>\r\n", 2, {{1, Field::Title, "{Pre}"}, {1, Field::Anchor, "s"}}}},
      {"two commands share slot CurBook + 1",
       ReadingAt(3, 2),
       "\\BibSection{a}{A}\\BibSection{b}{B}",
       {"}}",
        "GENERATED: <A>\r\nGENERATED: <B>\r\n",
        3,
        {{4, Field::Anchor, "b"}, {4, Field::Title, "B"}, {4, Field::Number, "2"}}}},
      {"no closing brace at all",
       StartAtSlot1,
       "\\BibSection{abc",
       {"BibSection{abc", "GENERATED: <>\r\n", 2, {{1, Field::Anchor, ""}, {1, Field::Title, ""}}}},
      {"one byte between the groups",
       StartAtSlot1,
       "\\BibSection{s} {T}",
       {"", "GENERATED: <{T}>\r\n", 2, {{1, Field::Anchor, "s"}, {1, Field::Title, "{T}"}}}},
      {"empty label",
       ReadingAt(2, 1),
       "\\BibSection{}{T}",
       {"}", "GENERATED: <T>\r\n", 2, {{3, Field::Anchor, ""}}}},
      {"title with two inner groups",
       ReadingAt(2, 1),
       "\\BibSection{s}{a {b} c {d} e} rest",
       {"} rest", "GENERATED: <a {b} c {d} e>\r\n", 2, {{3, Field::Title, "a {b} c {d} e"}}}},
      {"deeper nesting cuts the title short",
       ReadingAt(2, 1),
       "\\BibSection{s}{a {b {c} d} e}",
       {"} e}", "GENERATED: <a {b {c} d>\r\n", 2, {{3, Field::Title, "a {b {c} d"}}}},
      {"without the command: unchanged",
       ReadingAt(3, 2),
       "abc {x} \\BibSectio{y}",
       {"abc {x} \\BibSectio{y}", "", 3}},
  };
  for (const SectionCase& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectBoth(
        c.setup,
        [&](const TextRules& rules, quillmark::Run& run) { return rules.extract_sections(run, c.text); },
        c.want);
  }
}

// ----------------------------------------------------------- ConvertEntry

struct EntryCase {
  const char* what;
  // Chooses the form of an annotation: true wraps it in an HTML comment, false in a visible
  // bibannote block.
  bool exc_anno;
  Text text;
  Expect want;
};

TEST(ConvertEntry, Examples) {
  // A converted entry begins with three spaces, even when its text is empty. The "entry body" case
  // expects four, the last being the line feed its input starts with.
  const Text three = "   ";
  // Many rows pin the order of the rules. "---" goes before "--", so four hyphens give a long dash
  // and a hyphen. "\\-" is deleted before "\\\\" becomes a line break. Subscripts come before web
  // addresses: in "\\BibUrl{a_b.c/}" the underscore skips "b" and takes ".c/" together with the
  // closing brace, so \BibUrl finds its argument unclosed and its link empty. Reordering the chain
  // changes such results even if each rule stays the same.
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
      {"web address", false, "\\BibUrl{site/~me/}", {three + kUrlOpen + "site/~me\">site/~me/" + kUrlClose}},
      {"underscore in an address is a subscript first",
       false,
       "\\BibUrl{a_b.c/}",
       {three + kUrlOpen + "\">" + kUrlClose + "a<sub>.c/</sub>"}},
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
    // The settings are made anew for each case, so a hidden annotation does not carry over into
    // the next one.
    quillmark::Settings settings;
    settings.ExcAnno = c.exc_anno;
    ExpectBoth(
        StartAtSlot1,
        [&](const TextRules& rules, quillmark::Run& run) { return rules.convert_entry(run, c.text); }, c.want,
        settings);
  }
}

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
  for (int k = 0; k < 32; ++k) {
    const LetterName& letter = kAlphabet[k];
    SCOPED_TRACE(letter.capital);
    // The table order is the byte order: capitals run from 0xC0 to 0xDF and small letters from
    // 0xE0 to 0xFF, as in Windows-1251. For k = 2, "V" gives 0xC2 and "v" gives 0xE2. Moving a row
    // of kAlphabet would therefore change the byte expected for it.
    const Text capital(1, static_cast<char>(0xC0 + k));
    const Text small(1, static_cast<char>(0xE0 + k));
    // Each form alone, then all three run together with a plain letter after
    // each, which must not be taken into the name.
    const Text text =
        Text("\\CYR") + letter.capital + "|\\cyr" + letter.small + "|\\cyr" + letter.capital + "x";
    ExpectBoth(StartAtSlot1,
               [&](const TextRules& rules, quillmark::Run& run) { return rules.convert_entry(run, text); },
               {"   " + capital + "|" + small + "|" + capital + "x"});
  }
}

// A deletion can join a backslash to the word after it, and the joined word
// must be converted by the rules that follow.
TEST(ConvertEntry, DeletionsThatFormBackslashWords) {
  // The dollar sign is deleted before letters, emphasis, titles and language switches are looked
  // for, so "\\$emph{x}" becomes "\\emph{x}" in time to be converted, and "\\s$elect..." turns
  // into a switch that is then removed. The {russian} row is the opposite case: the switch goes
  // together with its own backslash, so "emph{z}" stays plain text.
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
    SCOPED_TRACE(Show(c.text));
    ExpectBoth(StartAtSlot1,
               [&](const TextRules& rules, quillmark::Run& run) { return rules.convert_entry(run, c.text); },
               {c.result});
  }
}

}  // namespace
