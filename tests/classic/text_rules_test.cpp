// Worked examples of the text conversion functions (src/classic/text_rules.h), each
// run against the production functions and the naive reference models.
#include <cstdint>
#include <string>
#include <vector>

#include "rule_examples.h"

namespace {

using namespace quillmark::testing::examples;  // NOLINT(google-build-using-namespace)
using quillmark::Text;
using quillmark::testing::Differences;
using quillmark::testing::Field;
using quillmark::testing::FieldOf;
using quillmark::testing::Fill;
using quillmark::testing::Outcome;
using quillmark::testing::Prepare;
using quillmark::testing::RuleFor;
using quillmark::testing::RunFresh;
using quillmark::testing::Show;
using quillmark::testing::SlotIs;

// ------------------------------------------------------------- ReplaceAll

struct ReplaceCase {
  const char* what;
  Text text;
  // After a replacement the search also sees text formed by joining the bytes on either side, so
  // an occurrence that did not exist in the input can still be replaced. The rescan cases below
  // depend on this.
  Text old;
  Text replacement;
  Text expected;
};

TEST(ReplaceAll, Examples) {
  // Worked rescan: deleting \cyr from \c\cyryr removes the four bytes in the middle, the remaining
  // \c and yr join into a new \cyr, and that goes too, leaving nothing. A single left-to-right
  // pass would return \cyr. The leftmost match is taken first, so aaa with aa replaced by b gives
  // ba and not ab. The case with NUL bytes passes explicit lengths to Text, because a plain
  // literal would end at its first NUL.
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
    // The trace puts the case description into a failure message; without it a failed check inside
    // the loop would not tell which row broke.
    SCOPED_TRACE(c.what);
    ExpectBoth(StartAtSlot1,
               [&](const TextRules& rules, quillmark::Run&) {
                 // The conversion takes no Run, so it depends on its three texts alone and the
                 // expectation names just the resulting text.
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
  // For \BibUrl the conversion writes the link target, a double quote and a closing angle bracket
  // between this text and the argument, so open has to stop where the target begins. For the other
  // macros in these tables it stands directly before the argument.
  Text open;
  Text close;
  // The initializers read in order: resulting text, console output, CurBook afterwards, then slot
  // fields as slot, field and value. A case that names just the text leaves the rest at their
  // defaults.
  Expect want;
};

// The byte after the macro name is skipped without checking that it is an opening brace, and the
// argument then runs to the first unmasked closing brace. So x^2 y loses its 2 and gets an empty
// argument, while \emphasis{a} loses the a after \emph and takes sis{a as its argument. An
// unclosed argument counts as empty and its text stays behind the closing text.
TEST(WrapMacro, Examples) {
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
       {kUrlOpen + "http://files/page\"> files/page1 " + kUrlClose}},
      {"web address with a scheme: target trimmed and whole",
       "\\BibUrl{ https://example.org/a/ }",
       "\\BibUrl",
       kUrlOpen,
       kUrlClose,
       {kUrlOpen + "https://example.org/a/\"> https://example.org/a/ " + kUrlClose}},
      {"web address with each scheme",
       "\\BibUrl{http://a/}\\BibUrl{ftp://b/}\\BibUrl{http://}",
       "\\BibUrl",
       "<",
       ">",
       {"<http://a/\">http://a/><ftp://b/\">ftp://b/><http://\">http://>"}},
      {"web address: a scheme is only one in small letters and at the start",
       "\\BibUrl{HTTP://a/}\\BibUrl{http:/b/}\\BibUrl{x http://c/}",
       "\\BibUrl",
       "<",
       ">",
       {"<http://HTTP://a\">HTTP://a/><http://http:/b\">http:/b/><http://x http://c\">x http://c/>"}},
      {"web address: empty argument",
       "\\BibUrl{}",
       "\\BibUrl",
       kUrlOpen,
       kUrlClose,
       {kUrlOpen + "http://\">" + kUrlClose}},
      {"web address: one byte",
       "\\BibUrl{x}",
       "\\BibUrl",
       kUrlOpen,
       kUrlClose,
       {kUrlOpen + "http://\">x" + kUrlClose}},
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
          // Captured text is stored while inner closing braces are still masked, and the returned
          // text has them restored. That is why the title case returns T {x} y but expects the
          // placeholder in the slot. For \BibAuthor a second use in the same text does not
          // overwrite the first: A stays in the slot although B is converted as well.
          return rules.wrap_macro(run, c.text, RuleFor(c.macro, c.open, c.close));
        },
        c.want);
  }
}

// A capture must follow CurBook and not a fixed slot. With CurBook at 4 the title lands in slot 4
// and slot 1 stays empty.
TEST(WrapMacro, CapturesGoToSlotCurBook) {
  const Prepare at_slot_4 = [](quillmark::Run& run) {
    run.table.StartReading();
    run.table.MoveCursor(4);
    // Both fields start out filled, so the test shows that a new title replaces the old one and
    // that capturing a title leaves the anchor alone.
    Fill(run, 4, "", 3, "old author", "old title");
  };
  ExpectBoth(
      at_slot_4,
      [](const TextRules& rules, quillmark::Run& run) {
        return rules.wrap_macro(run, "\\BibTitle{New}", RuleFor("\\BibTitle", "", ""));
      },
      {"New", "", 4, {{4, Field::Title, "New"}, {4, Field::Anchor, "old author"}, {1, Field::Title, ""}}});
}

TEST(WrapGroups, LeavesPlaceholders) {
  // Closing braces of groups other than the macro's own argument are masked, so that the first
  // brace still visible after a use is the one ending its argument. In \emph{x {y} z} the brace
  // after y is masked and the argument reaches z. An unclosed later group gets a placeholder
  // directly after its opening brace, which wrap_macro turns into a real brace: {a becomes {}a
  // there.
  const WrapCase cases[] = {
      {"unclosed later group", "\\emph{b} {a", "\\emph", "<i>", "</i>", {"<i>b</i> {&exSKOBKAa"}},
      {"masked inner group", "\\emph{x {y} z}", "\\emph", "<i>", "</i>", {"<i>x {y&exSKOBKA z</i>"}},
      {"inner group after the use", "\\emph{a} {b}", "\\emph", "<i>", "</i>", {"<i>a</i> {b&exSKOBKA"}},
      {"the worked example of brace_walk.h",
       "a {b} \\emph{c {d} e} {f",
       "\\emph",
       "<i>",
       "</i>",
       {"a {b&exSKOBKA <i>c {d&exSKOBKA e</i> {&exSKOBKAf"}},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectBoth(
        StartAtSlot1,
        [&](const TextRules& rules, quillmark::Run& run) {
          // This calls the inner step directly, so the placeholders that wrap_macro would turn
          // back into braces remain visible in the result.
          return rules.wrap_groups(run, c.text, RuleFor(c.macro, c.open, c.close));
        },
        c.want);
  }
}

// \BibUrl{ nested n deep around a short address.
Text NestedUrls(int depth, const Text& core) {
  // Each level adds nine bytes, eight for the opening and one for the closing brace, so the input
  // grows linearly: thirty levels around ab make 272 bytes, while the converted text would double
  // per level.
  Text text;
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
  // Results are kept in the order of kBoth, so that index 0 and index 1 can be compared with each
  // other after the loop.
  std::vector<Outcome> deep;
  for (const TextRules& rules : kBoth) {
    SCOPED_TRACE(rules.name);
    shallow.push_back(RunFresh(StartAtSlot1, [&](quillmark::Run& run) {
      return rules.wrap_macro(run, NestedUrls(12, "ab"), RuleFor("\\BibUrl", "<", ">"));
    }));
    EXPECT_EQ(shallow.back().console, "");
    deep.push_back(RunFresh(StartAtSlot1, [&](quillmark::Run& run) {
      return rules.wrap_macro(run, NestedUrls(30, "ab"), RuleFor("\\BibUrl", "<", ">"));
    }));
    // The whole console text is compared, so a report repeated for each level over the budget
    // would fail here.
    EXPECT_EQ(deep.back().console, kNestedUrlLine);
    // Without a limit the result would double at each of the thirty levels. This loose bound
    // proves that copying stops, without fixing the exact size.
    EXPECT_LT(deep.back().result.size(), 4 * quillmark::LinkTargetAllowance);
  }
  // Equal console text and a size limit do not prove equal conversions, so the complete outcomes
  // of the two implementations are compared too; an empty string means no difference.
  EXPECT_EQ(Differences(shallow[0], shallow[1]), "");
  EXPECT_EQ(Differences(deep[0], deep[1]), "");
  // The innermost level converts first and keeps its target.
  EXPECT_NE(deep[0].result.find("<http://a\">ab>"), std::string::npos);
}

TEST(WrapGroups, BudgetBoundaryIsInclusive) {
  // "\BibUrl{\BibUrl{" + n bytes + "}}" + t blanks: the inner target copies
  // n bytes, the outer one the inner conversion, 2n + 1 + p bytes with the
  // prefix's p; the budget is the text's n + 18 + t bytes plus the
  // allowance. With t of the parity that makes n = (allowance + 17 + t - p)
  // / 2 whole, the copies fill it exactly; one byte more and the outer
  // target is left empty, the prefix alone.
  const Text prefix(quillmark::kWebLinkTarget.prefix);
  const Text tail(prefix.size() % 2 == 1 ? 2 : 1, ' ');
  const std::size_t n = (quillmark::LinkTargetAllowance + 17 + tail.size() - prefix.size()) / 2;
  for (const std::size_t length : {n, n + 1}) {
    SCOPED_TRACE(length);
    const Text x(length, 'a');
    const Text shorter(length - 1, 'a');
    // The innermost address is all a's and has no scheme, so its target loses one byte while the
    // visible text keeps its full length.
    const Text inner = prefix + shorter + "\">" + x;
    const bool fits = length == n;
    // The inner conversion starts with the prefix, a scheme: taken whole.
    const Text outer_target = fits ? inner : prefix;
    // Going over the budget costs the outer target alone: the inner link and the visible text stay
    // complete, and one console line reports it.
    const Expect want{outer_target + "\">" + inner + tail, fits ? "" : kNestedUrlLine};
    ExpectBoth(
        StartAtSlot1,
        [&](const TextRules& rules, quillmark::Run& run) {
          // The opening and closing texts are empty so that the inner conversion begins with the
          // prefix itself. Any opening text would hide the scheme, and the outer target would then
          // be shortened and prefixed again, upsetting the byte count.
          return rules.wrap_groups(run, "\\BibUrl{\\BibUrl{" + x + "}}" + tail, RuleFor("\\BibUrl", "", ""));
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
  // cur and number are captured by value because the returned function runs after this one has
  // returned.
  return [cur, number](quillmark::Run& run) {
    run.table.StartReading();
    run.table.MoveCursor(cur);
    Fill(run, cur, "", number);
  };
}

// Slot 1 holds a section registered with an empty title; CurBook is 2.
void FirstSectionWithoutTitle(quillmark::Run& run) {
  run.table.StartReading();
  // Key empty is what marks a slot as a section in these cases; the anchor holds the label, and
  // the empty title is what allows the pickup from a following line.
  Fill(run, 1, "empty", 0, "s3", "");
  run.table.MoveCursor(2);
}

// With CurBook at 1 a section takes slot 1 with number 0 and CurBook moves to 2. Later sections go
// to slot CurBook + 1, copy the number of slot CurBook and leave CurBook where it is. Two commands
// in one text therefore write the same slot and the second wins: with CurBook at 3, slot 4 ends up
// with label b and title B.
TEST(ExtractSections, Examples) {
  // The byte after the label's closing brace is skipped and the title's own closing brace stays in
  // the text, so \BibSection{s1}{Books} leaves one brace behind. The title may hold groups one
  // level deep; with a deeper one it ends early, as in a {b {c} d. The pickup runs after
  // registration, even in the same call: {Pre}\BibSection{s} logs an empty title first and then
  // stores {Pre}.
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
         FirstSectionWithoutTitle(run);
         // The helper leaves CurBook at 2, the one position in these cases where a pickup happens,
         // so this move has to come after it.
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
    // Each case brings its own setup because the slot, the number and the pickup all depend on
    // CurBook and the table's content before the call.
    ExpectBoth(
        c.setup,
        [&](const TextRules& rules, quillmark::Run& run) { return rules.extract_sections(run, c.text); },
        c.want);
  }
}

}  // namespace
