// Randomized comparison of the fast text rules and citation resolution with
// their naive reference models. Texts are strung together from pieces that
// hit the rules' corners; every case has its own seed, printed with the input
// on a mismatch. Set QUILLMARK_REPLAY_SEED to that seed to run only that case
// in every comparison.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "classic/entry_chain.h"
#include "recorded_rules.h"
#include "reference/naive_citations.h"
#include "reference/naive_text_rules.h"
#include "reference/outcome.h"
#include "classic/text_rules.h"

namespace {

using quillmark::Text;
using quillmark::testing::Differences;
using quillmark::testing::Fill;
using quillmark::testing::Outcome;
using quillmark::testing::Prepare;
using quillmark::testing::RunFresh;
using quillmark::testing::Show;

using Rng = std::mt19937_64;

constexpr int kCases = 20000;
constexpr int kMaxReportedFailures = 5;

// Pieces of text every generator draws from.
const std::vector<Text>& CommonPieces() {
  static const std::vector<Text> pieces = {
      "{",
      "{",
      "{",
      "}",
      "}",
      "}",
      "{x}",
      "{a {b} c}",
      "}{",
      "\\emph",
      "\\emph{",
      "^",
      "^{",
      "_",
      "_{",
      "\\BibAuthor",
      "\\BibAuthor{",
      "\\BibTitle{",
      "\\BibAnnote{",
      "\\BibUrl{",
      "\\BibUrl",
      "\\BibSection{",
      "\\cite{",
      "\\cite",
      "~",
      "/~",
      "&myTilda",
      "-",
      "--",
      "---",
      "\"---",
      "\"",
      "\\",
      "\\\\",
      "\\-",
      "\\%",
      "%",
      "<<",
      ">>",
      "<",
      ">",
      "``",
      "''",
      "`",
      "'",
      "$",
      "\\selectlanguageifdefined{russian}",
      "\\selectlanguageifdefined{english}",
      "\\newblock",
      "\\CYRSH",
      "\\CYRA",
      "\\CYR",
      "\\cyrshch",
      "\\cyrsh",
      "\\cyrs",
      "\\cyrE",
      "\\cyre",
      "\\cyrery",
      "\\cyrerev",
      "\\cyr",
      "\\textnumero",
      "\\cyr\\textnumero",
      "&exSKOBKA",
      "&exSKOBKA",
      "&Index;",
      ",",
      ",",
      " ",
      " ",
      " ",
      "  ",
      "\n",
      "\t",
      "\r",
      "a",
      "b",
      "c",
      "x",
      "s1",
      "Title",
      "empty",
      "ab",
      "site/",
      "\xC0",
      "\xE0\xFF",
      "\x80",
      Text("\0", 1),
      "h",
      "ya",
      "YA",
      "\\cyrsftsn",
      "\\CYRHRDSN",
      "\\cyrishrt",
      "\\cyrch",
      "\\CYRE",
      "\\cyrSH",
      "sh",
      "ch",
      "SH",
      "E",
      "rev",
      "ry",
  };
  return pieces;
}

// Pieces made from the rows of the rule chain: each row's searched text or
// macro, with "{" after it and cut one byte short, its replacement or
// fragments, a link target's prefix and schemes (alone and opening an
// argument), and for the letter rows the prefix with every name. A new row
// is drawn from here without an entry of its own.
const std::vector<Text>& RulePieces() {
  static const std::vector<Text> pieces = [] {
    std::vector<Text> out;
    for (const quillmark::EntryRule& row : quillmark::kEntryRules) {
      const Text pattern(row.pattern);
      out.push_back(pattern);
      out.push_back(pattern + "{");
      if (pattern.size() > 1) out.push_back(pattern.substr(0, pattern.size() - 1));
      for (const std::string_view piece : {row.open, row.close})
        if (!piece.empty()) out.emplace_back(piece);
      if (row.link_target) {
        out.emplace_back(row.link_target->prefix);
        for (const std::string_view scheme : row.link_target->schemes) {
          out.emplace_back(scheme);
          out.push_back(pattern + "{" + Text(scheme));
          out.push_back(pattern + "{ " + Text(scheme) + "x/");
        }
      }
      if (row.kind != quillmark::RuleKind::kLetters) continue;
      for (const std::string_view name : quillmark::kLetterNames) {
        Text letter(name);
        if (row.small_names)
          for (char& c : letter) c = static_cast<char>(c - 'A' + 'a');
        out.push_back(pattern + letter);
      }
    }
    return out;
  }();
  return pieces;
}

// Extra pieces that make citations and their keys frequent.
const std::vector<Text>& CitationPieces() {
  static const std::vector<Text> pieces = {
      "\\cite{",  "\\cite{",  "\\cite{a}", "\\cite{a,b}", "\\cite{ a , empty }",
      "\\citep{", "\\cite {", "a",         "b",           "c",
      "A",        "empty",    "a b",       "{a",          "a&ndash;b",
      ",",        ",",        " ",         "}",           "}",
  };
  return pieces;
}

// Extra pieces for section commands.
const std::vector<Text>& SectionPieces() {
  static const std::vector<Text> pieces = {
      "\\BibSection{",
      "\\BibSection{",
      "\\BibSection{s}{T}",
      "\\BibSection{s}",
      "}{",
      "} {",
      "{T}",
      "   {T}",
      " ",
      "  ",
      "{",
      "}",
      "s",
      "T",
  };
  return pieces;
}

std::size_t Below(Rng& rng, std::size_t n) { return static_cast<std::size_t>(rng() % n); }
bool Chance(Rng& rng, unsigned percent) { return rng() % 100 < percent; }

// Mostly short texts (0 to 60 pieces), one in ten up to 250 pieces.
Text RandomText(Rng& rng, const std::vector<const std::vector<Text>*>& pools) {
  const std::size_t count = Chance(rng, 90) ? Below(rng, 61) : 60 + Below(rng, 191);
  Text text;
  for (std::size_t i = 0; i < count; ++i) {
    const std::vector<Text>& pool = *pools[Below(rng, pools.size())];
    if (Chance(rng, 3)) {
      text += static_cast<char>(Below(rng, 256));  // any byte at all
    } else {
      text += pool[Below(rng, pool.size())];
    }
  }
  return text;
}

// The seed to replay alone, or 0 for all cases.
std::uint64_t ReplaySeed() {
  const char* value = std::getenv("QUILLMARK_REPLAY_SEED");
  return value == nullptr ? 0 : std::strtoull(value, nullptr, 10);
}

// Extra pieces for a UTF-8 page: letters of every length next to what the
// rules drop (the byte after a macro name, "\cite" or a section's label, the
// last byte of a link target), and damaged sequences.
const std::vector<Text>& Utf8Pieces() {
  static const std::vector<Text> pieces = {
      "\xD0\x96",
      "\xD0\x96",
      "\xE2\x80\x94",
      "\xF0\x9F\x98\x80",
      "\xD0",
      "\x96",
      "\xE2\x82",
      "\xF0\x9F\x98",
      "^\xD0\x96",
      "_\xE2\x80\x94",
      "\\emph\xD1\x8F",
      "\xD0\x96}",
      "\xD0\x96/}",
      "\\BibUrl{",
      "\\BibUrl{a\xD0\x96}",
      "{",
      "}",
      " ",
      "\xC3\xB6",
      "\\cite\xD0\x96",
      "}\xD1\x8F",
  };
  return pieces;
}

// One randomized case: how to prepare the state and what to run, for each
// implementation.
struct Case {
  Text description;  // the input and parameters, readable
  Prepare prepare;
  quillmark::testing::Call production;
  quillmark::testing::Call reference;
  quillmark::Settings settings = {};
};

void StartAtSlot1(quillmark::Run& run) { run.table.StartReading(); }

// The settings and table that prepare sets up, for a failure report.
std::string StateBefore(const Case& c) {
  quillmark::Run run(c.settings);
  c.prepare(run);
  std::string out = "before the call: ExcAnno " + std::to_string(run.settings.ExcAnno) + ", Utf8 " +
                    std::to_string(run.settings.Utf8) + ", CurBook " + std::to_string(run.table.CurBook()) +
                    "\n";
  for (std::int32_t slot = 1; slot <= run.table.CurBook() + 2; ++slot) {
    const quillmark::RBook& book = run.table[slot];
    out += "  slot " + std::to_string(slot) + ": Key \"" + Show(book.Key) + "\" Number " +
           std::to_string(book.Number) + " Anchor \"" + Show(book.Anchor) + "\" Title \"" + Show(book.Title) +
           "\"\n";
  }
  return out;
}

// Runs cases made by make(seed) for seeds base .. base + count - 1 and
// compares the two implementations' outcomes.
void Compare(std::uint64_t base, int count, const std::function<Case(Rng&)>& make) {
  const std::uint64_t replay = ReplaySeed();
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    const std::uint64_t seed = base + static_cast<std::uint64_t>(i);
    if (replay != 0 && seed != replay) continue;
    Rng rng(seed);
    const Case c = make(rng);
    const Outcome fast = RunFresh(c.prepare, c.production, c.settings);
    const Outcome slow = RunFresh(c.prepare, c.reference, c.settings);
    const std::string differences = Differences(fast, slow);
    if (!differences.empty()) {
      ADD_FAILURE() << "seed " << seed << " (replay with QUILLMARK_REPLAY_SEED=" << seed << ")\n"
                    << c.description << "\n"
                    << StateBefore(c) << "production vs reference:\n"
                    << differences;
      if (++failures == kMaxReportedFailures) return;
    }
  }
}

// A table as during reading or writing: CurBook from 1 to 6, slots below it
// and a few beyond it holding entries (keys from a small set, duplicates and
// empty keys included) or sections, with numbers and captured texts.
Prepare RandomTable(Rng& rng) {
  const auto cur_book = static_cast<std::int32_t>(1 + Below(rng, 6));
  struct SlotData {
    Text key;
    std::int32_t number;
    Text anchor;
    Text title;
  };
  static const char* const keys[] = {"a", "b", "c", "empty", "", "a b", "{a", "a&ndash;b", "A"};
  static const char* const texts[] = {"", "", "s1", "{T}", "Title", "old"};
  std::vector<SlotData> slots;
  const std::int32_t filled = cur_book + static_cast<std::int32_t>(Below(rng, 3));
  for (std::int32_t slot = 1; slot <= filled; ++slot) {
    slots.push_back({keys[Below(rng, std::size(keys))], static_cast<std::int32_t>(Below(rng, 10)),
                     texts[Below(rng, std::size(texts))], texts[Below(rng, std::size(texts))]});
  }
  return [cur_book, slots](quillmark::Run& run) {
    run.table.StartReading();
    std::int32_t slot = 1;
    for (const SlotData& data : slots) Fill(run, slot++, data.key, data.number, data.anchor, data.title);
    run.table.MoveCursor(cur_book);
  };
}

Text Describe(std::string_view what, std::string_view text) {
  return Text(what) + " of \"" + Show(text) + "\" (" + std::to_string(text.size()) + " bytes)";
}

// ------------------------------------------------------------- ReplaceAll

struct Pair {
  Text old;
  Text replacement;
};

// Replacements the program makes, deletions included.
const Pair kPairs[] = {
    {"\n", " "},
    {"/~", "&myTilda"},
    {"~", "&nbsp;"},
    {"&myTilda", "/~"},
    {"\"---", "&mdash;"},
    {"---", "&mdash;"},
    {"--", "&ndash;"},
    {"\\-", ""},
    {"\\%", "%"},
    {"\\\\", "<br>"},
    {"<<", "&laquo;"},
    {">>", "&raquo;"},
    {"``", "&#147;"},
    {"''", "&#148;"},
    {"$", ""},
    {"\\selectlanguageifdefined{russian}", ""},
    {"\\newblock", "\n\t\t"},
    {"&exSKOBKA", "}"},
    {"{", ""},
    {"}", ""},
    {"&exSKOBKA", ""},
    {"\\cyr\\textnumero", "No."},
    {"\\cyrsh", "\xF8"},
    {"\\CYRSHCH", "\xD9"},
    {"\\cyr", ""},
    {"&Index;", "17"},
    {"\\bibitem{", ""},
    {Text("\0", 1), "-"},
};

// The replacements of the rule chain and those above.
const std::vector<Pair>& Pairs() {
  static const std::vector<Pair> pairs = [] {
    std::vector<Pair> out(std::begin(kPairs), std::end(kPairs));
    for (const quillmark::EntryRule& row : quillmark::kEntryRules)
      if (row.kind == quillmark::RuleKind::kReplace) out.push_back({Text(row.pattern), Text(row.open)});
    return out;
  }();
  return pairs;
}

TEST(ReferenceCompare, ReplaceAll) {
  const std::vector<const std::vector<Text>*> pools = {&CommonPieces(), &RulePieces()};
  Compare(1'000'000, kCases, [&](Rng& rng) {
    const Pair& pair = Pairs()[Below(rng, Pairs().size())];
    const Text text = RandomText(rng, pools);
    return Case{
        Describe("ReplaceAll \"" + Show(pair.old) + "\" -> \"" + Show(pair.replacement) + "\"", text),
        StartAtSlot1,
        [=](quillmark::Run&) { return quillmark::recorded::ReplaceAll(text, pair.old, pair.replacement); },
        [=](quillmark::Run&) { return quillmark::reference::ReplaceAll(text, pair.old, pair.replacement); }};
  });
}

// Any searched text with a shorter replacement: every replacement shortens
// the text, so the rescan always ends, and over a three-byte alphabet the
// replacements keep forming new occurrences with the bytes around them.
TEST(ReferenceCompare, ReplaceAllShrinkingPairs) {
  static const char kAlphabet[] = {'a', 'b', '\\'};
  auto word = [](Rng& rng, std::size_t length) {
    Text text;
    for (std::size_t i = 0; i < length; ++i) text += kAlphabet[Below(rng, 3)];
    return text;
  };
  Compare(8'000'000, kCases, [&](Rng& rng) {
    const Text old = word(rng, 1 + Below(rng, 4));
    const Text replacement = word(rng, Below(rng, old.size()));
    const Text text = word(rng, Below(rng, 80));
    return Case{Describe("ReplaceAll \"" + Show(old) + "\" -> \"" + Show(replacement) + "\"", text),
                StartAtSlot1,
                [=](quillmark::Run&) { return quillmark::recorded::ReplaceAll(text, old, replacement); },
                [=](quillmark::Run&) { return quillmark::reference::ReplaceAll(text, old, replacement); }};
  });
}

// ------------------------------------------------- WrapMacro, WrapGroups

using Macro = quillmark::WrapRule;

// The wrap rules of the rule chain.
const std::vector<Macro>& Wraps() {
  static const std::vector<Macro> wraps = [] {
    std::vector<Macro> rules;
    for (const quillmark::EntryRule& row : quillmark::kEntryRules)
      if (row.kind == quillmark::RuleKind::kWrap)
        rules.push_back(row.AsWrap(quillmark::charset::PageCharset::Windows1251));
    return rules;
  }();
  return wraps;
}

// The chain's rule with a link target.
const Macro& LinkingWrap() {
  for (const Macro& rule : Wraps())
    if (rule.link_target) return rule;
  throw std::logic_error("the chain has no link-target rule");
}

using WrapFunction = decltype(&quillmark::reference::WrapMacro);

void CompareWrap(std::uint64_t base, const char* name, WrapFunction production, WrapFunction reference,
                 bool utf8 = false) {
  std::vector<const std::vector<Text>*> pools = {&CommonPieces(), &RulePieces()};
  if (utf8) pools.push_back(&Utf8Pieces());
  quillmark::Settings settings;
  settings.Utf8 = utf8;
  Compare(base, kCases, [&](Rng& rng) {
    Macro macro = Wraps()[Below(rng, Wraps().size())];
    macro.page = settings.Page();
    const Text text = RandomText(rng, pools);
    return Case{Describe(Text(name) + " " + Text(macro.macro) + (utf8 ? " in a UTF-8 page" : ""), text),
                RandomTable(rng), [=](quillmark::Run& run) { return production(run, text, macro); },
                [=](quillmark::Run& run) { return reference(run, text, macro); }, settings};
  });
}

TEST(ReferenceCompare, WrapMacro) {
  CompareWrap(2'000'000, "WrapMacro", &quillmark::recorded::WrapMacro, &quillmark::reference::WrapMacro);
}

TEST(ReferenceCompare, WrapGroups) {
  CompareWrap(3'000'000, "WrapGroups", &quillmark::recorded::WrapGroups, &quillmark::reference::WrapGroups);
}

TEST(ReferenceCompare, WrapMacroUtf8) {
  CompareWrap(11'000'000, "WrapMacro", &quillmark::recorded::WrapMacro, &quillmark::reference::WrapMacro,
              true);
}

TEST(ReferenceCompare, WrapGroupsUtf8) {
  CompareWrap(12'000'000, "WrapGroups", &quillmark::recorded::WrapGroups, &quillmark::reference::WrapGroups,
              true);
}

// Texts made mostly of whole uses written "\macro{argument}" with brace-free
// arguments, among balanced and unbalanced groups: the shape that is wrapped
// in one pass, and its near misses (a "{" in an argument, a use without "{").
TEST(ReferenceCompare, WrapMacroWholeUses) {
  static const std::vector<Text> kShapes = {
      "{",         "}",      "{x}",          "{}",   " ",     "a",   "b c",
      "&exSKOBKA", "&nbsp;", "{{y}}",        "}{",   "@{",    "@{}", "@{a}",
      "@{a b}",    "@{a}",   "@{&exSKOBKA}", "@{a{", "@ {a}", "@",   "\\",
  };
  Compare(9'000'000, kCases, [&](Rng& rng) {
    const Macro& macro = Wraps()[Below(rng, Wraps().size())];
    Text text;
    const std::size_t count = Below(rng, 30);
    for (std::size_t i = 0; i < count; ++i) {
      const Text& shape = kShapes[Below(rng, kShapes.size())];
      for (const char c : shape) {
        if (c == '@') {
          text += macro.macro;
        } else {
          text += c;
        }
      }
    }
    return Case{Describe(Text("WrapMacro ") + Text(macro.macro), text), RandomTable(rng),
                [=](quillmark::Run& run) { return quillmark::recorded::WrapMacro(run, text, macro); },
                [=](quillmark::Run& run) { return quillmark::reference::WrapMacro(run, text, macro); }};
  });
}

// Entries made of the bytes the typography rules work on (ties, dashes,
// quotes, doubled marks, dollars, backslashes), in long runs, which the
// general pieces rarely give.
TEST(ReferenceCompare, ConvertEntryTypography) {
  static const std::vector<Text> kPieces = {"-",        "-", "-",  "--", "---", "\"", "~", "/~", "/",
                                            "&myTilda", "&", "<",  "<",  ">",   ">",  "`", "`",  "'",
                                            "'",        "$", "\\", "\\", "%",   "a",  " ", "\n", "\\-"};
  Compare(10'000'000, kCases, [&](Rng& rng) {
    Text text;
    const std::size_t count = Below(rng, 80);
    for (std::size_t i = 0; i < count; ++i) {
      const Text& piece = kPieces[Below(rng, kPieces.size())];
      const std::size_t repeat = Chance(rng, 20) ? 1 + Below(rng, 8) : 1;
      for (std::size_t r = 0; r < repeat; ++r) text += piece;
    }
    return Case{Describe("ConvertEntry", text), RandomTable(rng),
                [=](quillmark::Run& run) { return quillmark::recorded::ConvertEntry(run, text); },
                [=](quillmark::Run& run) { return quillmark::reference::ConvertEntry(run, text); }};
  });
}

// Entries longer than the table's bound for texts kept apart (16 KiB): the
// rules that grow them (ties into &nbsp;) size their result first, and the
// spaces some rows put in front copy a full text once; both must leave the
// bytes the naive chain leaves.
TEST(ReferenceCompare, ConvertEntryLong) {
  // Ties grow the text to its exact size; no piece before the rows that
  // put spaces in front makes room in it, so those rows meet a full text.
  static const std::vector<Text> kPieces = {"~", "~~~", "a~b", "word ", "\\BibAuthor{A.}",
                                            "\\selectlanguageifdefined{russian}", "\\newblock ", "\n"};
  Compare(11'000'000, 30, [&](Rng& rng) {
    Text text;
    const std::size_t target = 16 * 1024 + Below(rng, 8 * 1024);
    while (text.size() < target) text += kPieces[Below(rng, kPieces.size())];
    return Case{Describe("ConvertEntry", text), RandomTable(rng),
                [=](quillmark::Run& run) { return quillmark::recorded::ConvertEntry(run, text); },
                [=](quillmark::Run& run) { return quillmark::reference::ConvertEntry(run, text); }};
  });
}

// Entries as the stock styles write them: words, \newblock, \%, ties,
// dashes and quotes, backslash words that only look like a rule's (\em,
// \newblockx, \cy), and now and then one piece that a rule outside that
// set acts on, so that both the one-pass form and the whole chain are taken.
TEST(ReferenceCompare, ConvertEntryPlain) {
  static const std::vector<Text> kPlain = {
      "Robert Welland.", "\n",    "\\newblock ", "\\newblock", "{\\em TUGboat}", ", 1(1):2", "--",
      "---",             "\"---", "~",           "/~",         "&myTilda",       "&",        "``",
      "''",              "<<",    ">>",          "'",          "`",              "\\%",      "\\",
      "\\newblockx",     "\\n",   "\\cy",        "\\C",        "\\BibSectio",    "\\cite{a}", "{x}",
      " ",               "  {T} ", "-",          "\\em",       "\\emp",          "\\Bi",     "/",
  };
  static const std::vector<Text> kOther = {"$",          "^",          "_",
                                           "\\-",        "\\\\",       "\\emph{a}",
                                           "\\cyra",     "\\CYRA",     "\\cyr",
                                           "\\BibUrl{a}", "\\BibSection{s}{T}", "\\BibAuthor{A}",
                                           "\\selectlanguageifdefined{russian}"};
  Compare(15'000'000, kCases, [&](Rng& rng) {
    Text text;
    const std::size_t count = Below(rng, 40);
    for (std::size_t i = 0; i < count; ++i) text += kPlain[Below(rng, kPlain.size())];
    if (Chance(rng, 30)) text.insert(Below(rng, text.size() + 1), kOther[Below(rng, kOther.size())]);
    quillmark::Settings settings;
    settings.ExcAnno = Chance(rng, 50);
    settings.Utf8 = Chance(rng, 30);
    return Case{Describe("ConvertEntry", text), RandomTable(rng),
                [=](quillmark::Run& run) { return quillmark::recorded::ConvertEntry(run, text); },
                [=](quillmark::Run& run) { return quillmark::reference::ConvertEntry(run, text); }, settings};
  });
}

// Web addresses nested 10 to 40 deep, with other pieces between the levels
// and a random number of closing braces: the link target budget runs out in
// most of them, at different levels.
TEST(ReferenceCompare, NestedWebAddresses) {
  const std::vector<const std::vector<Text>*> pools = {&CommonPieces()};
  const Macro& url = LinkingWrap();
  Compare(4'000'000, 300, [&](Rng& rng) {
    const std::size_t depth = 10 + Below(rng, 31);
    Text text;
    for (std::size_t level = 0; level < depth; ++level) {
      text += Chance(rng, 90) ? "\\BibUrl{" : "{";
      if (Chance(rng, 30)) text += CommonPieces()[Below(rng, CommonPieces().size())];
      if (Chance(rng, 10)) text += Text(Below(rng, 2000), 'w');
    }
    text += Text(1 + Below(rng, 40), 'u');
    const std::size_t closing = Chance(rng, 70) ? depth : Below(rng, depth + 5);
    for (std::size_t i = 0; i < closing; ++i) {
      text += "}";
      if (Chance(rng, 20)) text += RandomText(rng, pools).substr(0, 8);
    }
    const bool groups_only = Chance(rng, 30);
    return Case{Describe(groups_only ? "WrapGroups \\BibUrl" : "WrapMacro \\BibUrl", text), StartAtSlot1,
                [=](quillmark::Run& run) {
                  return groups_only ? quillmark::recorded::WrapGroups(run, text, url)
                                     : quillmark::recorded::WrapMacro(run, text, url);
                },
                [=](quillmark::Run& run) {
                  return groups_only ? quillmark::reference::WrapGroups(run, text, url)
                                     : quillmark::reference::WrapMacro(run, text, url);
                }};
  });
}

// -------------------------------------------------------- ExtractSections

void CompareExtractSections(std::uint64_t base, bool utf8) {
  std::vector<const std::vector<Text>*> pools = {&CommonPieces(), &SectionPieces(), &SectionPieces()};
  if (utf8) pools.push_back(&Utf8Pieces());
  quillmark::Settings settings;
  settings.Utf8 = utf8;
  Compare(base, kCases, [&](Rng& rng) {
    Text text = RandomText(rng, pools);
    // CurBook 2 with slot 1 holding a section without a title is the title
    // pickup's case: make it frequent, often with a text that starts with
    // blanks and a brace.
    Prepare prepare = RandomTable(rng);
    if (Chance(rng, 30)) {
      if (Chance(rng, 50)) text = Text(Below(rng, 4), ' ') + "{" + text;
      prepare = [](quillmark::Run& run) {
        run.table.StartReading();
        Fill(run, 1, "empty", 0, "s1", "");
        run.table.MoveCursor(2);
      };
    }
    return Case{Describe(utf8 ? "ExtractSections in a UTF-8 page" : "ExtractSections", text), prepare,
                [=](quillmark::Run& run) { return quillmark::recorded::ExtractSections(run, text); },
                [=](quillmark::Run& run) { return quillmark::reference::ExtractSections(run, text); },
                settings};
  });
}

TEST(ReferenceCompare, ExtractSections) { CompareExtractSections(5'000'000, false); }

TEST(ReferenceCompare, ExtractSectionsUtf8) { CompareExtractSections(14'000'000, true); }

// ----------------------------------------------------------- ConvertEntry

TEST(ReferenceCompare, ConvertEntry) {
  const std::vector<const std::vector<Text>*> pools = {&CommonPieces(), &CommonPieces(), &SectionPieces(),
                                                       &RulePieces(), &RulePieces()};
  Compare(6'000'000, kCases, [&](Rng& rng) {
    const Text text = (Chance(rng, 50) ? "\n" : "") + RandomText(rng, pools);
    const bool exc_anno = Chance(rng, 50);
    quillmark::Settings settings;
    settings.ExcAnno = exc_anno;
    return Case{Describe(exc_anno ? "ConvertEntry with ExcAnno" : "ConvertEntry", text), RandomTable(rng),
                [=](quillmark::Run& run) { return quillmark::recorded::ConvertEntry(run, text); },
                [=](quillmark::Run& run) { return quillmark::reference::ConvertEntry(run, text); }, settings};
  });
}

TEST(ReferenceCompare, ConvertEntryUtf8) {
  const std::vector<const std::vector<Text>*> pools = {&CommonPieces(), &Utf8Pieces(), &SectionPieces(),
                                                       &RulePieces(), &RulePieces()};
  Compare(13'000'000, kCases, [&](Rng& rng) {
    const Text text = (Chance(rng, 50) ? "\n" : "") + RandomText(rng, pools);
    quillmark::Settings settings;
    settings.ExcAnno = Chance(rng, 50);
    settings.Utf8 = true;
    return Case{Describe("ConvertEntry in a UTF-8 page", text), RandomTable(rng),
                [=](quillmark::Run& run) { return quillmark::recorded::ConvertEntry(run, text); },
                [=](quillmark::Run& run) { return quillmark::reference::ConvertEntry(run, text); }, settings};
  });
}

// ------------------------------------------------------- ResolveCitations

void CompareResolveCitations(std::uint64_t base, bool utf8) {
  std::vector<const std::vector<Text>*> pools = {&CommonPieces(), &CitationPieces(), &CitationPieces()};
  if (utf8) pools.push_back(&Utf8Pieces());
  quillmark::Settings settings;
  settings.Utf8 = utf8;
  Compare(base, kCases, [&](Rng& rng) {
    const Text text = RandomText(rng, pools);
    return Case{
        Describe(utf8 ? "ResolveCitations in a UTF-8 page" : "ResolveCitations", text), RandomTable(rng),
        [=](quillmark::Run& run) { return quillmark::recorded::ResolveCitations(run, text); },
        [=](quillmark::Run& run) { return quillmark::reference::ResolveCitations(run, text); }, settings};
  });
}

TEST(ReferenceCompare, ResolveCitations) { CompareResolveCitations(7'000'000, false); }

TEST(ReferenceCompare, ResolveCitationsUtf8) { CompareResolveCitations(15'000'000, true); }

}  // namespace
