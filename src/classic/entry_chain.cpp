#include "classic/entry_chain.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "input/charset.h"
#include "base/checks.h"
#include "base/spare_buffers.h"
#include "base/text_search.h"

namespace quillmark {

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::size_t kRuleCount = std::size(kEntryRules);

// ------------------------------------------------------ checks on the rows
//
// The fast chain relies on properties of the rows; they are checked here
// when the program is built, so a row that breaks one does not build.

constexpr bool Holds(std::string_view text, char c) { return text.find(c) != npos; }

// The rows of one pass, in table order, and whether they stand together.
constexpr std::size_t FirstOf(Pass pass) {
  for (std::size_t i = 0; i < kRuleCount; ++i)
    if (kEntryRules[i].pass == pass) return i;
  return kRuleCount;
}
constexpr std::size_t CountOf(Pass pass) {
  std::size_t n = 0;
  for (const EntryRule& rule : kEntryRules) n += rule.pass == pass ? 1 : 0;
  return n;
}
constexpr bool StandsTogether(Pass pass) {
  for (std::size_t i = FirstOf(pass); i < FirstOf(pass) + CountOf(pass); ++i)
    if (kEntryRules[i].pass != pass || kEntryRules[i].space_in_front) return false;
  return true;
}

// A fused pass's own literals, in the order of its rows.
struct Literals {
  std::string_view pattern;
  std::string_view replacement;
};
template <std::size_t N>
constexpr bool RowsAre(Pass pass, const std::array<Literals, N>& literals) {
  if (CountOf(pass) != N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    const EntryRule& rule = kEntryRules[FirstOf(pass) + i];
    if (rule.kind != RuleKind::kReplace || rule.pattern != literals[i].pattern ||
        rule.open != literals[i].replacement)
      return false;
  }
  return true;
}

// Whether c follows the backslash of a word that a row from `from` on looks
// for: what the prefilter below tells words by.
constexpr bool FollowsABackslashInAPattern(char c, std::size_t from) {
  for (std::size_t i = from; i < kRuleCount; ++i) {
    const std::string_view p = kEntryRules[i].pattern;
    if (p.size() > 1 && p[0] == '\\' && p[1] == c) return true;
  }
  return false;
}

// No replacement or fragment holds a backslash, or starts with a byte that
// follows the backslash of a word of a later row, so none can make a new
// word for a later row with the text before it; only deletions can
// (Chain::Delete). (A row's own word made again is its ReplaceAll's work.)
constexpr bool MakesNoWord(std::string_view piece, std::size_t later) {
  return !Holds(piece, '\\') && (piece.empty() || !FollowsABackslashInAPattern(piece[0], later));
}

constexpr bool RowsAreSound() {
  if (kRuleCount > 64) return false;  // one bit per row in the prefilter's mask
  for (std::size_t i = 0; i < kRuleCount; ++i) {
    const EntryRule& rule = kEntryRules[i];
    if (rule.pattern.empty()) return false;
    // The spaces put in front wait until a wrap needs them: no pattern may
    // see them.
    if (Holds(rule.pattern, ' ')) return false;
    if (!MakesNoWord(rule.open, i + 1) || !MakesNoWord(rule.close, i + 1)) return false;
    // Wraps mask and restore braces.
    if (rule.kind == RuleKind::kWrap &&
        (!MakesNoWord(ClosingBracePlaceholder, i + 1) || !MakesNoWord("}", i + 1)))
      return false;
    if (rule.kind == RuleKind::kReplace) {
      // ReplaceAll must end: a replacement that holds its pattern never would.
      if (rule.open.find(rule.pattern) != npos) return false;
      if (rule.link_target || rule.capture != Capture::kNone) return false;
    }
    if (rule.kind == RuleKind::kWrap) {
      // The walks find arguments by braces.
      if (Holds(rule.pattern, '{') || Holds(rule.pattern, '}')) return false;
      // Fragments that cannot form a closing-brace placeholder with the text
      // around them: no "&" but the one of "&Index;", and no letter in front.
      for (const std::string_view fragment : {rule.open, rule.close}) {
        for (std::size_t at = fragment.find('&'); at != npos; at = fragment.find('&', at + 1))
          if (fragment.substr(at, IndexPlaceholder.size()) != IndexPlaceholder) return false;
        if (!fragment.empty() &&
            ((fragment[0] >= 'a' && fragment[0] <= 'z') || (fragment[0] >= 'A' && fragment[0] <= 'Z')))
          return false;
      }
      // The one-pass walk and the group walk handle one effect each.
      if (rule.link_target && rule.capture != Capture::kNone) return false;
      // A link target's prefix stands after the opening fragment, and makes
      // no word or placeholder either: no "&", and no byte that follows a
      // backslash of a later row's word in front.
      if (rule.link_target) {
        const std::string_view prefix = rule.link_target->prefix;
        if (!MakesNoWord(prefix, i + 1) || Holds(prefix, '&') || Holds(prefix, '{') || Holds(prefix, '}'))
          return false;
        for (const std::string_view scheme : rule.link_target->schemes)
          if (scheme.empty()) return false;
      }
    }
  }
  return true;
}
static_assert(RowsAreSound(), "a row of kEntryRules breaks a property the chain relies on");
static_assert(StandsTogether(Pass::kTiesAndDashes) && StandsTogether(Pass::kDoubledMarks) &&
                  StandsTogether(Pass::kLetters),
              "the rows of a fused pass must stand together, with no space put in front");

// ------------------------------------------------------------ ties and dashes

// The rows that ReplaceTiesAndDashes applies, with names for the pass.
enum TieRow : std::size_t { kLineBreak, kPark, kTie, kUnpark, kQuotedDash, kEmDash, kEnDash };
constexpr std::array<Literals, 7> kTiesAndDashes = {{
    {"\n", " "},
    {"/~", "&myTilda"},
    {"~", "&nbsp;"},
    {"&myTilda", "/~"},
    {"\"---", "&mdash;"},
    {"---", "&mdash;"},
    {"--", "&ndash;"},
}};
static_assert(RowsAre(Pass::kTiesAndDashes, kTiesAndDashes),
              "ReplaceTiesAndDashes is written for these rows");
constexpr bool TiesAndDashesAreIndependent() {
  const std::string_view parked = kTiesAndDashes[kPark].replacement;
  if (parked != kTiesAndDashes[kUnpark].pattern || parked.find('&', 1) != npos) return false;
  // "/~" is parked and comes back as it was.
  if (kTiesAndDashes[kUnpark].replacement != kTiesAndDashes[kPark].pattern) return false;
  for (const Literals& rule : kTiesAndDashes) {
    if (rule.replacement.empty()) return false;
    for (const char c : {'\n', '~', '-', '"'})
      if (&rule != &kTiesAndDashes[kUnpark] && Holds(rule.replacement, c)) return false;
    // No replacement ends in a beginning of the parked name.
    for (std::size_t n = 1; n < parked.size(); ++n)
      if (rule.replacement.ends_with(parked.substr(0, n))) return false;
  }
  return true;
}
static_assert(TiesAndDashesAreIndependent(), "ReplaceTiesAndDashes relies on these properties");

// The first rules of the chain in one pass:
//   line break -> " ", "/~" -> "&myTilda", "~" -> "&nbsp;", "&myTilda" -> "/~",
//   "\"---" -> "&mdash;", "---" -> "&mdash;", "--" -> "&ndash;".
// None of the replacements holds a line break, "~", "-" or a double quote, or
// deletes a byte, and none can form "&myTilda" with its neighbours (the name
// has one "&", at its start, and no replacement ends in a prefix of it). So:
// "/~" stays as it is, any other "~" becomes "&nbsp;", a "&myTilda" already in
// the text becomes "/~", and every run of hyphens is the same run it was in
// the text. Within a run, a double quote before it takes the first three
// hyphens as one dash, then every three make an em dash from the left, and
// two left over make an en dash.
// Room for the result of that pass: for every "~" from the first replacement
// on to become "&nbsp;", the one rule that grows a text a lot, and a quarter
// more for the others. Kept out of the pass's inner loop.
[[gnu::noinline]] std::size_t TiesAndDashesRoom(std::string_view source, std::size_t from) {
  // Most texts hold no "~" at all: one library search says so.
  if (std::memchr(source.data() + from, '~', source.size() - from) == nullptr)
    return source.size() + source.size() / 4 + 16;
  std::size_t ties = 0;
  ForEachByteAmong<'~'>(source, from, [&](std::size_t) {
    ++ties;
    return true;
  });
  return source.size() + 5 * ties + source.size() / 4 + 16;
}

// What the rows make of the text where one of the bytes they look for
// stands (at, before the dealt-with mark copied): calls put(at, length,
// replacement) for each piece that becomes its replacement, left to right.
// (The one-pass form of plain entries writes the same pieces, but tells
// "/~" and "\"---" by the byte before "~" and "-", which it stops at.)
template <typename Put>
[[gnu::always_inline]] inline void TieOrDashAt(std::string_view source, std::size_t at, Put&& put) {
  constexpr std::string_view kParked = kTiesAndDashes[kUnpark].pattern;
  const std::string_view rest = source.substr(at);
  switch (source[at]) {
    case '\n': put(at, 1, kTiesAndDashes[kLineBreak].replacement); break;
    case '/':
      if (rest.size() > 1 && rest[1] == '~') put(at, 2, kTiesAndDashes[kUnpark].replacement);
      break;
    case '~': put(at, 1, kTiesAndDashes[kTie].replacement); break;
    case '&':
      if (rest.substr(0, kParked.size()) == kParked) put(at, kParked.size(), kTiesAndDashes[kUnpark].replacement);
      break;
    case '"':
      if (rest.substr(1, 3) == "---") put(at, 4, kTiesAndDashes[kQuotedDash].replacement);
      break;
    default: {  // a run of hyphens
      std::size_t run = 1;
      while (run < rest.size() && rest[run] == '-') ++run;
      if (run == 1) break;
      std::size_t done = at;
      for (; run >= 3; run -= 3, done += 3) put(done, 3, kTiesAndDashes[kEmDash].replacement);
      if (run == 2) put(done, 2, kTiesAndDashes[kEnDash].replacement);
      break;
    }
  }
}

Text ReplaceTiesAndDashes(Text text, SpareBuffers& spares) {
  const std::string_view source(text);
  std::optional<TextBuilder> out;  // made at the first replacement
  std::size_t copied = 0;          // source[0, copied) is dealt with
  const auto put = [&](std::size_t at, std::size_t length, std::string_view replacement) {
    if (!out) out.emplace(spares, TiesAndDashesRoom(source, at));
    if (at != copied) out->Append(source.substr(copied, at - copied));
    out->Append(replacement);
    copied = at + length;
  };
  ForEachByteAmong<'\n', '/', '~', '&', '"', '-'>(source, 0, [&](std::size_t at) {
    if (at >= copied) TieOrDashAt(source, at, put);
    return true;
  });
  if (!out) return text;
  out->Append(source.substr(copied));
  spares.GiveBack(std::move(text));
  return out->Finish();
}

// ---------------------------------------------------------------- doubled marks

constexpr std::array<Literals, 4> kDoubledMarks = {{
    {"<<", "&laquo;"},
    {">>", "&raquo;"},
    {"``", "&#147;"},
    {"''", "&#148;"},
}};
static_assert(RowsAre(Pass::kDoubledMarks, kDoubledMarks), "ReplaceDoubledMarks is written for these rows");
constexpr bool DoubledMarksAreIndependent() {
  for (const Literals& rule : kDoubledMarks) {
    if (rule.pattern.size() != 2 || rule.pattern[0] != rule.pattern[1]) return false;
    for (const Literals& other : kDoubledMarks)
      if (Holds(rule.replacement, other.pattern[0])) return false;
  }
  return true;
}
static_assert(DoubledMarksAreIndependent(), "ReplaceDoubledMarks relies on these properties");

// "<<" -> "&laquo;", ">>" -> "&raquo;", "``" -> "&#147;", "''" -> "&#148;" in
// one pass: no replacement holds any of the four bytes, so each rule pairs
// the bytes of every run of its own byte from the left, whatever the others
// did.
// The pairs of the run of one mark that starts at at: put(at, 2, pair) for
// each, left to right; an odd mark left over stays. Returns the run's length.
// Shared by the pass below and the one-pass form of plain entries.
template <typename Put>
[[gnu::always_inline]] inline std::size_t DoubledMarksAt(std::string_view source, std::size_t at, Put&& put) {
  const char mark = source[at];
  std::size_t run = 1;
  while (at + run < source.size() && source[at + run] == mark) ++run;
  if (run == 1) return run;
  std::string_view pair;
  for (const Literals& rule : kDoubledMarks) {
    if (rule.pattern[0] == mark) pair = rule.replacement;
  }
  for (std::size_t k = 0; k < run / 2; ++k) put(at + 2 * k, 2, pair);
  return run;
}

Text ReplaceDoubledMarks(Text text, SpareBuffers& spares) {
  const std::string_view source(text);
  std::optional<TextBuilder> out;  // made at the first replacement
  std::size_t copied = 0;
  const auto put = [&](std::size_t at, std::size_t length, std::string_view replacement) {
    if (!out) out.emplace(spares, source.size() + source.size() / 2 + 16);
    if (at != copied) out->Append(source.substr(copied, at - copied));
    out->Append(replacement);
    copied = at + length;
  };
  ForEachByteAmong<'<', '>', '`', '\''>(source, 0, [&](std::size_t at) {
    if (at >= copied) DoubledMarksAt(source, at, put);
    return true;
  });
  if (!out) return text;
  out->Append(source.substr(copied));
  spares.GiveBack(std::move(text));
  return out->Finish();
}

// -------------------------------------------------------------------- letters

// The letter names of kLetterNames, told apart by a few bytes each; a name
// is tried before every shorter name that begins it.
struct Letter {
  int index = -1;  // -1: no letter name here
  std::size_t length = 0;
};

// The letter whose name starts at p (before end), written in small letters
// when small is set, else in capitals.
// Each capital's one-letter name (-1: none).
constexpr std::array<int, 26> kSingle = {0,  1,  22, 4,  5,  20, 3,  21, 8, -1, 10, 11, 12,
                                         13, 14, 15, -1, 16, 17, 18, 19, 2, -1, -1, -1, 7};

constexpr Letter MatchLetter(const char* p, const char* end, bool small) {
  // Small letters are compared as capitals; no other byte turns into one.
  const char shift = small ? 'a' - 'A' : 0;
  const auto at = [&](std::ptrdiff_t i) { return end - p > i ? static_cast<char>(p[i] - shift) : '\0'; };
  const char first = at(0);
  if (first < 'A' || first > 'Z') return {};
  switch (first) {
    case 'E':
      if (at(1) == 'R' && at(2) == 'E' && at(3) == 'V') return {29, 4};
      if (at(1) == 'R' && at(2) == 'Y') return {27, 3};
      return {5, 1};
    case 'Z': return at(1) == 'H' ? Letter{6, 2} : Letter{7, 1};
    case 'I':
      return at(1) == 'S' && at(2) == 'H' && at(3) == 'R' && at(4) == 'T' ? Letter{9, 5} : Letter{8, 1};
    case 'S':
      if (at(1) == 'F' && at(2) == 'T' && at(3) == 'S' && at(4) == 'N') return {28, 5};
      if (at(1) == 'H' && at(2) == 'C' && at(3) == 'H') return {25, 4};
      if (at(1) == 'H') return {24, 2};
      return {17, 1};
    case 'H':
      return at(1) == 'R' && at(2) == 'D' && at(3) == 'S' && at(4) == 'N' ? Letter{26, 5} : Letter{21, 1};
    case 'C': return at(1) == 'H' ? Letter{23, 2} : Letter{22, 1};
    case 'Y':
      if (at(1) == 'U') return {30, 2};
      if (at(1) == 'A') return {31, 2};
      return {};
    default: {
      const int index = kSingle[static_cast<std::size_t>(first - 'A')];
      return index < 0 ? Letter{} : Letter{index, 1};
    }
  }
}

// Every name of kLetterNames, in capitals and in small letters, is told as
// itself, and a longer name wins over its beginning.
constexpr bool MatchesEveryName() {
  for (std::size_t k = 0; k < kLetterNames.size(); ++k) {
    const std::string_view name = kLetterNames[k];
    std::array<char, 8> small{};
    for (std::size_t i = 0; i < name.size(); ++i) small[i] = static_cast<char>(name[i] - 'A' + 'a');
    const Letter capital = MatchLetter(name.data(), name.data() + name.size(), false);
    const Letter lower = MatchLetter(small.data(), small.data() + name.size(), true);
    if (capital.index != static_cast<int>(k) || capital.length != name.size()) return false;
    if (lower.index != static_cast<int>(k) || lower.length != name.size()) return false;
  }
  return true;
}
static_assert(MatchesEveryName(), "MatchLetter must tell every name of kLetterNames");

// The rows that ReplaceLetters applies: the prefix, whether the names are in
// small letters, the byte of A.
struct LetterRow {
  std::string_view prefix;
  bool small_names;
  unsigned char base;
};
constexpr std::array<LetterRow, 3> kLetterRows = {
    {{"\\CYR", false, 0xC0}, {"\\cyr", true, 0xE0}, {"\\cyr", false, 0xC0}}};
constexpr bool LetterRowsAre() {
  if (CountOf(Pass::kLetters) != kLetterRows.size()) return false;
  for (std::size_t i = 0; i < kLetterRows.size(); ++i) {
    const EntryRule& rule = kEntryRules[FirstOf(Pass::kLetters) + i];
    const LetterRow& row = kLetterRows[i];
    if (rule.kind != RuleKind::kLetters || rule.pattern != row.prefix ||
        rule.small_names != row.small_names || rule.letter_base != row.base || row.base < 0x80 ||
        row.base + kLetterNames.size() > 0x100)
      return false;
  }
  return true;
}
static_assert(LetterRowsAre(), "ReplaceLetters is written for these rows");

// "\CYR" + capital name -> 0xC0 + k; "\cyr" + small name -> 0xE0 + k;
// "\cyr" + capital name -> 0xC0 + k: the Windows-1251 bytes of the letters,
// or in a UTF-8 page the letters' two UTF-8 bytes. The replacements are bytes
// above 0x7F, which can never be part of a name, so the three groups of rules
// come down to one pass with the longest name winning at each place.
Text ReplaceLetters(Text text, SpareBuffers& spares, charset::PageCharset page) {
  const bool utf8 = page == charset::PageCharset::Utf8;
  const char* const source = text.data();
  const char* const end = source + text.size();
  std::string out = spares.TakeToOverwrite(text.size());  // the result is never longer
  char* write = out.data();
  std::size_t copied = 0;  // source[0, copied) has been dealt with
  ForEachByteAmong<'\\'>(text, 0, [&](std::size_t pos) {
    if (pos < copied) return true;            // inside a replaced name
    if (text.size() - pos < 5) return false;  // no room for "\cyr" and a name
    const char* const p = source + pos;
    const bool upper_prefix = p[1] == 'C' && p[2] == 'Y' && p[3] == 'R';
    const bool lower_prefix = p[1] == 'c' && p[2] == 'y' && p[3] == 'r';
    if (!upper_prefix && !lower_prefix) return true;
    Letter letter = MatchLetter(p + 4, end, lower_prefix);
    unsigned char base = lower_prefix ? kLetterRows[1].base : kLetterRows[0].base;
    if (letter.index < 0 && lower_prefix) {
      letter = MatchLetter(p + 4, end, false);
      base = kLetterRows[2].base;
    }
    if (letter.index < 0) return true;
    // Letter macros mostly follow each other, with few bytes between.
    if (pos - copied > 16) {
      std::memcpy(write, source + copied, pos - copied);
      write += pos - copied;
    } else {
      for (std::size_t i = copied; i < pos; ++i) *write++ = source[i];
    }
    const auto byte = static_cast<unsigned char>(base + letter.index);
    if (utf8) {
      // А..я are U+0410..U+044F: two bytes, never more than the name.
      const char32_t cp = charset::Windows1251ToCodePoint(byte);
      *write++ = static_cast<char>(0xC0 | (cp >> 6));
      *write++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *write++ = static_cast<char>(byte);
    }
    copied = pos + 4 + letter.length;
    return true;
  });
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result): out is sized apart
  std::memcpy(write, source + copied, text.size() - copied);
  write += text.size() - copied;
  out.resize(static_cast<std::size_t>(write - out.data()));
  spares.GiveBack(std::move(text));
  return out;
}

// ---------------------------------------------------------- plain entries
//
// The entries of the stock styles mostly hold nothing but words, line
// breaks, ties, dashes, quotes, \newblock and \%: of the whole chain only the
// ties-and-dashes pass, the doubled-marks pass and the replacements of
// kPlainWords fire. For such an entry the chain comes down to one pass over
// the text as it came, with the spaces the chain puts in front. Any other
// row's word, or the byte of a one-byte row, sends the entry to the chain.
//
// That one pass gives what the chain gives because:
// - the pieces the passes and the plain words replace are apart from each
//   other (their patterns share no byte, but for the backslash the words
//   start with, and two backslashes in a row send the entry to the chain);
// - no replacement is empty, so bytes never come together that stood apart;
// - no replacement holds a byte that a later plain row looks for (checked
//   below), and the passes' own rows are independent (checked above);
// - no replacement holds the first byte of a row that sends the entry to the
//   chain, and no such row's pattern holds, past its first byte, the first
//   byte of a replacement: a word the text did not hold is never made.

constexpr std::array<Literals, 2> kPlainWords = {{
    {"\\%", "%"},
    {"\\newblock", "\n\t\t"},
}};

constexpr std::size_t RowOf(std::string_view pattern) {
  for (std::size_t i = 0; i < kRuleCount; ++i)
    if (kEntryRules[i].pattern == pattern && kEntryRules[i].pass == Pass::kOwn) return i;
  return kRuleCount;
}
constexpr bool IsPlainWord(std::size_t row) {
  for (const Literals& word : kPlainWords)
    if (RowOf(word.pattern) == row) return true;
  return false;
}
constexpr bool InPlainPass(const EntryRule& rule) {
  return rule.pass == Pass::kTiesAndDashes || rule.pass == Pass::kDoubledMarks;
}

// The backslash words the one pass knows: the rows' patterns that start with
// a backslash, outside the fused passes, and "\BibSection{" (the sections
// are taken out before the chain). Each either is a plain word or sends the
// entry to the chain.
struct BackslashWord {
  std::string_view pattern;
  std::string_view replacement;
  bool plain = false;
};
inline constexpr std::string_view kSectionCommand = "\\BibSection{";
constexpr std::size_t CountBackslashWords() {
  std::size_t n = 1;  // the section command
  for (const EntryRule& rule : kEntryRules) n += !InPlainPass(rule) && rule.pattern[0] == '\\' ? 1u : 0u;
  return n;
}
constexpr std::array<BackslashWord, CountBackslashWords()> kBackslashWords = [] {
  std::array<BackslashWord, CountBackslashWords()> words{};
  std::size_t n = 0;
  words[n++] = {kSectionCommand, {}, false};
  for (std::size_t i = 0; i < kRuleCount; ++i) {
    const EntryRule& rule = kEntryRules[i];
    if (InPlainPass(rule) || rule.pattern[0] != '\\') continue;
    words[n++] = {rule.pattern, rule.open, IsPlainWord(i)};
  }
  return words;
}();
// Every row outside the fused passes whose pattern does not start with a
// backslash is one byte, and one of these, which send the entry to the chain.
inline constexpr std::string_view kChainBytes = "$^_";

constexpr bool PlainFormIsSound() {
  if (kBackslashWords.size() > 32) return false;  // one bit each below
  for (std::size_t w = 0; w < kPlainWords.size(); ++w) {
    const std::size_t row = RowOf(kPlainWords[w].pattern);
    if (row == kRuleCount) return false;
    const EntryRule& rule = kEntryRules[row];
    if (rule.kind != RuleKind::kReplace || rule.open != kPlainWords[w].replacement ||
        rule.when != WhenAnnotations::kAlways || rule.open.empty() || rule.pattern.size() < 2 ||
        rule.pattern[1] == '\\')
      return false;
    // No pattern of the passes overlaps a plain word (none holds a
    // backslash, so none can start before the word and reach into it), and
    // the word's replacement holds no byte that a pass running after it
    // looks for.
    for (std::size_t r = 0; r < kRuleCount; ++r) {
      const std::string_view pattern = kEntryRules[r].pattern;
      if (!InPlainPass(kEntryRules[r])) continue;
      if (Holds(pattern, '\\') || rule.pattern.find(pattern) != npos) return false;
      for (std::size_t from = 1; from < rule.pattern.size(); ++from)
        if (pattern.starts_with(rule.pattern.substr(from))) return false;
      for (const char c : pattern)
        if (r > row && Holds(rule.open, c)) return false;
    }
  }
  for (std::size_t i = 0; i < kRuleCount; ++i) {
    const EntryRule& rule = kEntryRules[i];
    if (InPlainPass(rule)) continue;
    const bool backslash = rule.pattern[0] == '\\';
    if (!backslash && (rule.pattern.size() != 1 || !Holds(kChainBytes, rule.pattern[0]))) return false;
  }
  // What the one pass puts in: the replacements of the passes and the words.
  std::array<std::string_view, kRuleCount> put_in{};
  std::size_t puts = 0;
  for (std::size_t i = 0; i < kRuleCount; ++i)
    if (InPlainPass(kEntryRules[i]) || IsPlainWord(i)) put_in[puts++] = kEntryRules[i].open;
  for (std::size_t p = 0; p < puts; ++p) {
    const std::string_view piece = put_in[p];
    if (piece.empty() || Holds(piece, '\\')) return false;
    for (const char c : kChainBytes)
      if (Holds(piece, c)) return false;
    for (const BackslashWord& word : kBackslashWords)
      if (!word.plain && Holds(word.pattern.substr(1), piece[0])) return false;
  }
  return true;
}
static_assert(PlainFormIsSound(), "the one-pass form of plain entries relies on these properties");

// The backslash words by the byte after their backslash.
struct BackslashWordIndex {
  constexpr BackslashWordIndex() {
    for (std::size_t w = 0; w < kBackslashWords.size(); ++w)
      by_second[static_cast<unsigned char>(kBackslashWords[w].pattern[1])] |= std::uint32_t{1} << w;
  }
  std::array<std::uint32_t, 256> by_second{};
};
constexpr BackslashWordIndex kBackslashWordIndex;


// The bytes the one pass stops at. A line break (the first tie row) becomes
// a space on the way, sixteen at a time; "/~" and "\"---" are told by the
// byte before "~" and "-".
inline constexpr char kBreakByte = kTiesAndDashes[kLineBreak].pattern[0];
inline constexpr char kBreakSpace = kTiesAndDashes[kLineBreak].replacement[0];
static_assert(kTiesAndDashes[kLineBreak].pattern.size() == 1 && kTiesAndDashes[kLineBreak].replacement.size() == 1,
              "the one pass turns line breaks into spaces byte for byte");
static_assert(kTiesAndDashes[kPark].pattern == "/~" && kTiesAndDashes[kQuotedDash].pattern == "\"---",
              "the one pass tells these by the byte before their second one");

// The bytes the one pass stops at: the first bytes of the passes' patterns
// but the line break (turned into a space on the way), "/" and the double
// quote (told by the byte after them), the backslash, and the bytes that
// send an entry to the chain.
inline constexpr std::string_view kPlainStops = "~&-<>`'\\$^_";
constexpr bool StopsAtEveryPattern() {
  for (const EntryRule& rule : kEntryRules) {
    const char first = rule.pattern[0];
    if (InPlainPass(rule) && (first == kBreakByte || first == '/' || first == '"')) continue;
    if (!InPlainPass(rule) && first != '\\' && !Holds(kChainBytes, first)) return false;
    if (!Holds(kPlainStops, first)) return false;
  }
  for (const char c : kChainBytes)
    if (!Holds(kPlainStops, c)) return false;
  return true;
}
static_assert(StopsAtEveryPattern(), "the one pass must stop at the first byte of every row it does not pass over");
static_assert(kDoubledMarks[0].pattern[0] == '<' && kDoubledMarks[1].pattern[0] == '>' &&
                  kDoubledMarks[2].pattern[0] == '`' && kDoubledMarks[3].pattern[0] == '\'',
              "the one pass tells the doubled marks by these bytes");

// Copies sixteen bytes from from to to, each line break as a space, and
// returns one bit for each byte the one pass stops at.
template <char... Stops>
[[gnu::always_inline]] inline std::uint32_t CopyBlock(const char* from, char* to) {
#if defined(__SSE2__)
  // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): unaligned loads and stores
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  const __m128i breaks = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kBreakByte));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                   _mm_xor_si128(bytes, _mm_and_si128(breaks, _mm_set1_epi8(kBreakByte ^ kBreakSpace))));
  // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
  const __m128i stops = (_mm_cmpeq_epi8(bytes, _mm_set1_epi8(Stops)) | ...);
  return static_cast<std::uint32_t>(_mm_movemask_epi8(stops));
#else
  std::uint32_t stops = 0;
  for (unsigned i = 0; i < 16; ++i) {
    const char c = from[i];
    to[i] = c == kBreakByte ? kBreakSpace : c;
    if (((c == Stops) || ...)) stops |= std::uint32_t{1} << i;
  }
  return stops;
#endif
}

constexpr std::size_t kKeptRoomAtMost = std::size_t{1} << 20;

template <std::size_t... I>
[[gnu::always_inline]] inline std::uint32_t CopyPlainBlock(const char* from, char* to, std::index_sequence<I...>) {
  return CopyBlock<kPlainStops[I]...>(from, to);
}
[[gnu::always_inline]] inline std::uint32_t CopyPlainBlock(const char* from, char* to) {
  return CopyPlainBlock(from, to, std::make_index_sequence<kPlainStops.size()>());
}

// The chain's result for a plain entry, or nothing when the text holds
// anything else; spaces: how many the chain puts in front. The text goes to
// the result sixteen bytes at a time up to the next byte to stop at.
std::optional<Text> ConvertPlainEntry(std::string_view source, std::size_t spaces, Scratch& scratch) {
  const char* const src = source.data();
  const std::size_t n = source.size();
  // The buffer is made ready for a short text's result; a long text's grows
  // as it is written, so that a text sent to the chain at its first bytes
  // costs no room, and a huge one's room is not kept for the next text.
  std::string& out = scratch.one_pass;
  const std::size_t usual = std::min<std::size_t>(spaces + n + n / 2 + 64, 4096);
  if (out.size() < usual) out.resize(usual);
  const auto give_back_huge = [&out] {
    if (out.size() > kKeptRoomAtMost) std::string().swap(out);
  };
  std::fill_n(out.data(), spaces, ' ');
  std::size_t w = spaces;  // out[0, w) is the result so far
  std::size_t pos = 0;     // src[0, pos) is dealt with
  const auto room = [&](std::size_t more) {
    if (out.size() - w < more) out.resize(std::max(2 * out.size(), w + more + (n - pos)));
  };
  const auto emit = [&](std::string_view piece) {
    room(piece.size());
    std::memcpy(out.data() + w, piece.data(), piece.size());
    w += piece.size();
  };
  const auto run_of = [&](char c) {
    std::size_t run = 1;
    while (pos + run < n && src[pos + run] == c) ++run;
    return run;
  };
  while (pos < n) {
    room(16);
    std::uint32_t stops;
    std::size_t span = 16;  // the bytes of this round that are text
    if (n - pos >= 16) {
      stops = CopyPlainBlock(src + pos, out.data() + w);
    } else {
      span = n - pos;
      alignas(16) char tail[16] = {};
      std::memcpy(tail, src + pos, span);
      stops = CopyPlainBlock(tail, out.data() + w) &
              ((std::uint32_t{1} << span) - 1);
    }
    if (stops == 0) {
      w += span;
      pos += span;
      continue;
    }
    const auto skip = static_cast<std::size_t>(std::countr_zero(stops));
    w += skip;
    pos += skip;
    const char c = src[pos];
    switch (c) {
      case '~': {  // and the ties that follow it
        const std::size_t run = run_of('~');
        emit(pos > 0 && src[pos - 1] == '/' ? kTiesAndDashes[kUnpark].replacement.substr(1)
                                            : kTiesAndDashes[kTie].replacement);
        room(kTiesAndDashes[kTie].replacement.size() * (run - 1));
        for (std::size_t k = 1; k < run; ++k) {
          std::memcpy(out.data() + w, kTiesAndDashes[kTie].replacement.data(), kTiesAndDashes[kTie].replacement.size());
          w += kTiesAndDashes[kTie].replacement.size();
        }
        pos += run;
        break;
      }
      case '&':
        if (source.substr(pos, kTiesAndDashes[kUnpark].pattern.size()) == kTiesAndDashes[kUnpark].pattern) {
          emit(kTiesAndDashes[kUnpark].replacement);
          pos += kTiesAndDashes[kUnpark].pattern.size();
        } else {
          emit("&");
          ++pos;
        }
        break;
      case '-': {
        std::size_t run = run_of('-');
        pos += run;
        if (run >= 3 && pos - run > 0 && src[pos - run - 1] == '"') {
          --w;  // the quote, written already, is part of the dash
          emit(kTiesAndDashes[kQuotedDash].replacement);
          run -= 3;
        }
        for (; run >= 3; run -= 3) emit(kTiesAndDashes[kEmDash].replacement);
        if (run == 2) emit(kTiesAndDashes[kEnDash].replacement);
        if (run == 1) emit("-");
        break;
      }
      case '\\': {
        const std::string_view rest = source.substr(pos);
        const BackslashWord* found = nullptr;
        if (rest.size() >= 2) {
          for (std::uint32_t words = kBackslashWordIndex.by_second[static_cast<unsigned char>(rest[1])];
               words != 0; words &= words - 1) {
            const BackslashWord& word = kBackslashWords[static_cast<std::size_t>(std::countr_zero(words))];
            if (rest.starts_with(word.pattern)) found = &word;
            if (found != nullptr && !found->plain) break;
          }
        }
        if (found != nullptr && !found->plain) {
          give_back_huge();
          return std::nullopt;
        }
        if (found != nullptr) {
          emit(found->replacement);
          pos += found->pattern.size();
        } else {
          emit("\\");
          ++pos;
        }
        break;
      }
      case '<':
      case '>':
      case '`':
      case '\'': {  // a run of one quote mark or guillemet sign
        const std::size_t run =
            DoubledMarksAt(source, pos, [&](std::size_t, std::size_t, std::string_view pair) { emit(pair); });
        if (run % 2 != 0) emit(source.substr(pos + run - 1, 1));
        pos += run;
        break;
      }
      default:  // a byte of a row outside the plain ones ($, ^, _)
        give_back_huge();
        return std::nullopt;
    }
  }
  Text result(out.data(), w);
  give_back_huge();
  return result;
}

// ---------------------------------------------------------------- the prefilter

// Most entries hold many backslashes (letter macros, \BibAuthor ...), so
// searching for each backslash word on its own would stop at every one of
// them. Instead one pass over the backslashes notes which rows can fire: a
// row whose pattern starts with a backslash can only fire where a backslash
// is followed by the pattern's next byte, and (for longer patterns) the one
// after it. The note keeps one bit per row; the byte pairs share a small
// table of buckets, so a note may hold rows that cannot fire, never miss
// one that can.
//
// A row whose pattern is one byte that no row before it ever puts into the
// text (no replacement, fragment, link prefix or restored brace holds it)
// can only fire when the text held that byte from the start: the same pass
// notes those bytes. Every other row is always tried.

// The text a row can put in: its replacement or fragments, and what a wrap
// puts back or in front.
constexpr bool PutsIn(const EntryRule& rule, char c) {
  if (Holds(rule.open, c) || Holds(rule.close, c)) return true;
  if (rule.kind == RuleKind::kWrap) {
    if (Holds(ClosingBracePlaceholder, c) || c == '}' || c == '"' || c == '>') return true;
    if (rule.link_target) {
      if (Holds(rule.link_target->prefix, c)) return true;
      for (const std::string_view scheme : rule.link_target->schemes)
        if (Holds(scheme, c)) return true;
    }
  }
  if (rule.space_in_front && c == ' ') return true;
  if (rule.kind == RuleKind::kLetters) return static_cast<unsigned char>(c) >= 0x80;
  return false;
}
constexpr bool NotedByItsByte(std::size_t row) {
  const std::string_view p = kEntryRules[row].pattern;
  if (p.size() != 1 || p[0] == '\\' || kEntryRules[row].pass != Pass::kOwn) return false;
  for (std::size_t before = 0; before < row; ++before)
    if (PutsIn(kEntryRules[before], p[0])) return false;
  return true;
}
constexpr std::size_t CountNotedBytes() {
  std::size_t n = 0;
  for (std::size_t row = 0; row < kRuleCount; ++row) n += NotedByItsByte(row) ? 1u : 0u;
  return n;
}
// The bytes the pass looks for: the backslash, then those of such rows.
constexpr std::array<char, 1 + CountNotedBytes()> kNotedBytes = [] {
  std::array<char, 1 + CountNotedBytes()> bytes{'\\'};
  std::size_t n = 1;
  for (std::size_t row = 0; row < kRuleCount; ++row)
    if (NotedByItsByte(row)) bytes[n++] = kEntryRules[row].pattern[0];
  return bytes;
}();

class RowsThatCanFire {
 public:
  constexpr RowsThatCanFire() {
    for (std::size_t i = 0; i < kRuleCount; ++i) {
      const std::string_view p = kEntryRules[i].pattern;
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (NotedByItsByte(i)) {
        byte_[static_cast<unsigned char>(p[0])] |= bit;
      } else if (p.size() < 2 || p[0] != '\\') {
        always_ |= bit;
      } else if (p.size() == 2) {
        one_[static_cast<unsigned char>(p[1])] |= bit;
      } else {
        two_[Bucket(p[1], p[2])] |= bit;
      }
    }
  }
  std::uint64_t In(std::string_view text) const {
    return In(text, std::make_index_sequence<kNotedBytes.size()>());
  }

 private:
  template <std::size_t... I>
  std::uint64_t In(std::string_view text, std::index_sequence<I...>) const {
    std::uint64_t rows = always_;
    const char* const base = text.data();
    const std::size_t size = text.size();
    ForEachByteAmong<kNotedBytes[I]...>(text, 0, [&](std::size_t at) {
      if (base[at] != '\\') {
        rows |= byte_[static_cast<unsigned char>(base[at])];
        return true;
      }
      const char first = size - at > 1 ? base[at + 1] : '\0';
      const char second = size - at > 2 ? base[at + 2] : '\0';
      rows |= one_[static_cast<unsigned char>(first)] | two_[Bucket(first, second)];
      return true;
    });
    return rows;
  }
  static constexpr std::size_t Bucket(char first, char second) {
    return (static_cast<unsigned char>(first) * 31u + static_cast<unsigned char>(second)) & 255u;
  }
  std::uint64_t always_ = 0;
  std::array<std::uint64_t, 256> byte_{};
  std::array<std::uint64_t, 256> one_{};
  std::array<std::uint64_t, 256> two_{};
};
constexpr RowsThatCanFire kCanFire;

constexpr std::uint64_t BitsOf(Pass pass) {
  std::uint64_t bits = 0;
  for (std::size_t i = FirstOf(pass); i < FirstOf(pass) + CountOf(pass); ++i) bits |= std::uint64_t{1} << i;
  return bits;
}

// -------------------------------------------------------------------- the chain

class Chain {
 public:
  Chain(Text text, charset::PageCharset page, Scratch& scratch)
      : text_(std::move(text)),
        can_fire_(kCanFire.In(text_)),
        page_(page),
        scratch_(scratch),
        spares_(scratch.spares) {}

  bool CanFire(std::size_t row) const {
    const bool noted = (can_fire_ >> row & 1) != 0;
    if constexpr (kCheckMode) {
      // The note may hold rows that cannot fire, never miss one that can.
      if (!noted && kEntryRules[row].finder.In(text_) != npos) CheckFailed("the chain's note missed a row");
    }
    return noted;
  }
  // The rows the note holds.
  std::uint64_t Noted() const { return can_fire_; }
  bool AnyCanFire(std::uint64_t rows) const {
    if constexpr (kCheckMode) {
      for (std::size_t row = 0; row < kRuleCount; ++row)
        if ((rows >> row & 1) != 0) CanFire(row);
    }
    return (can_fire_ & rows) != 0;
  }

  void Replace(const EntryRule& rule) {
    if (rule.open.empty()) {
      Delete(rule.finder);
      return;
    }
    text_ = ReplaceAllFound(std::move(text_), rule.finder, rule.open, spares_);
    placeholders_ = Placeholders::kUnknown;
  }
  // Deleting text joins what stood before it to what follows. A new word can
  // only appear where a backslash stands shortly before such a junction (a
  // word is told by two bytes after its backslash, and a cascade of
  // deletions starts at most one pattern length back), so the note is taken
  // again only when some occurrence has a backslash that close before it.
  void Delete(const Finder& finder) {
    std::size_t at = finder.In(text_);
    if (at == npos) return;
    const std::size_t reach = std::max<std::size_t>(finder.pattern().size(), 5);
    bool near_backslash = false;
    for (; at != npos && !near_backslash; at = finder.In(text_, at + 1)) {
      for (std::size_t i = at > reach ? at - reach : 0; i < at && !near_backslash; ++i) {
        near_backslash = text_[i] == '\\';
      }
    }
    text_ = ReplaceAllFound(std::move(text_), finder, "", spares_);
    placeholders_ = Placeholders::kUnknown;
    if (near_backslash) can_fire_ = kCanFire.In(text_);
  }
  // The walks make no new closing-brace placeholders, so whether the text
  // holds one is looked up once, before the first wrap, and stays known
  // until a rule of another kind changes the text. Returns what the wrap
  // found (nothing when its macro is absent).
  WrapFindings Wrap(const EntryRule& rule) {
    const std::size_t use = rule.finder.In(text_);
    if (use == npos) return {};
    // A web address's walk depends on the length of the whole text.
    const std::size_t spaces_put = spaces_in_front_;
    PutSpacesInFront();
    if (placeholders_ == Placeholders::kUnknown) {
      placeholders_ =
          FindClosingBracePlaceholder.In(text_) == npos ? Placeholders::kNone : Placeholders::kSome;
    } else if constexpr (kCheckMode) {
      // "None" must hold; "some" may be left over from a wrap that put them back.
      if (placeholders_ == Placeholders::kNone && FindClosingBracePlaceholder.In(text_) != npos)
        CheckFailed("the chain's placeholder note is stale");
    }
    Wrapped wrapped = WrapMacroFound(std::move(text_), rule.finder, rule.AsWrap(page_), scratch_,
                                     placeholders_ != Placeholders::kNone, use + spaces_put);
    text_ = std::move(wrapped.text);
    return std::move(wrapped.found);
  }
  // No searched text or macro holds a space, so the rules find the same
  // places with or without spaces in front; only a wrap needs the text as
  // it stands. The spaces wait until then, or until the end.
  void SpacesInFront(std::size_t count) { spaces_in_front_ += count; }
  Text Finish() {
    PutSpacesInFront();
    return std::move(text_);
  }
  // For a fused pass, which may change the text in any way.
  Text& text() {
    placeholders_ = Placeholders::kUnknown;
    return text_;
  }
  SpareBuffers& spares() { return spares_; }
  charset::PageCharset page() const { return page_; }

 private:
  enum class Placeholders { kUnknown, kNone, kSome };
  void PutSpacesInFront() {
    if (spaces_in_front_ == 0) return;
    text_.insert(0, spaces_in_front_, ' ');
    spaces_in_front_ = 0;
  }
  Text text_;
  std::uint64_t can_fire_;
  charset::PageCharset page_;
  Scratch& scratch_;
  SpareBuffers& spares_;
  Placeholders placeholders_ = Placeholders::kUnknown;
  std::size_t spaces_in_front_ = 0;
};

// Runs the fused pass whose rows start at this one.
void RunPass(Pass pass, Chain& chain) {
  switch (pass) {
    case Pass::kTiesAndDashes:
      chain.text() = ReplaceTiesAndDashes(std::move(chain.text()), chain.spares());
      break;
    case Pass::kDoubledMarks:
      chain.text() = ReplaceDoubledMarks(std::move(chain.text()), chain.spares());
      break;
    case Pass::kLetters:
      if (chain.AnyCanFire(BitsOf(Pass::kLetters))) {
        chain.text() = ReplaceLetters(std::move(chain.text()), chain.spares(), chain.page());
      }
      break;
    case Pass::kOwn: break;
  }
}

// ------------------------------------------------------------- the schedule
//
// Most rows of the chain cannot fire in a given entry, and the note says so.
// So the chain does not walk the table row by row: it goes from one row in
// the note to the next, among the rows that run under the annotation
// setting (a fused pass by its first row). Spaces put in front are counted
// the same way, by how many rows with a space in front lie up to a row.

constexpr bool RunsWith(const EntryRule& rule, bool exc_anno) {
  return rule.when == WhenAnnotations::kAlways || (rule.when == WhenAnnotations::kHidden) == exc_anno;
}

struct Schedule {
  std::uint64_t visited = 0;  // the rows that can be visited
  std::array<std::uint8_t, kRuleCount + 1> spaces_through{};  // [r]: space rows in 0..r-1
};

constexpr Schedule ScheduleFor(bool exc_anno) {
  Schedule schedule;
  std::uint8_t spaces = 0;
  for (std::size_t row = 0; row < kRuleCount; ++row) {
    const EntryRule& rule = kEntryRules[row];
    schedule.spaces_through[row] = spaces;
    if (!RunsWith(rule, exc_anno)) continue;
    if (rule.space_in_front) ++spaces;
    if (rule.pass == Pass::kOwn || row == FirstOf(rule.pass)) schedule.visited |= std::uint64_t{1} << row;
  }
  schedule.spaces_through[kRuleCount] = spaces;
  return schedule;
}
constexpr std::array<Schedule, 2> kSchedules = {ScheduleFor(false), ScheduleFor(true)};

// The fused passes: the rows of each, and its first row.
struct FusedRows {
  std::uint64_t rows;
  std::uint64_t first;
};
constexpr FusedRows FusedRowsOf(Pass pass) { return {BitsOf(pass), std::uint64_t{1} << FirstOf(pass)}; }
constexpr std::array<FusedRows, 3> kFusedPasses = {
    FusedRowsOf(Pass::kTiesAndDashes), FusedRowsOf(Pass::kDoubledMarks), FusedRowsOf(Pass::kLetters)};

// The rows to visit from row on: the noted ones, a fused pass by its first
// row when any of its rows is noted.
std::uint64_t RowsToVisit(const Schedule& schedule, std::uint64_t noted, std::size_t row) {
  for (const FusedRows& pass : kFusedPasses) {
    if ((noted & pass.rows) != 0) noted |= pass.first;
  }
  return schedule.visited & noted & (~std::uint64_t{0} << row);
}

}  // namespace

namespace {

ConvertedEntry ConvertByChain(Text text, const Settings& settings, Scratch& scratch) {
  ConvertedEntry converted;
  EntryFindings& found = converted.found;
  const Schedule& schedule = kSchedules[settings.ExcAnno ? 1 : 0];
  const charset::PageCharset page = settings.Page();
  Chain chain(ExtractSections(std::move(text), found.sections, scratch.spares, page), page, scratch);
  std::uint64_t noted = chain.Noted();
  std::uint64_t ahead = RowsToVisit(schedule, noted, 0);
  std::size_t spaces = 0;  // the spaces put in front so far
  std::size_t checked = 0;  // check mode: the rows up to here are dealt with
  const auto check_passed_over = [&](std::size_t up_to) {
    if constexpr (kCheckMode) {
      // The rows passed over must be ones that cannot fire.
      for (; checked < up_to; ++checked)
        if ((schedule.visited >> checked & 1) != 0 && kEntryRules[checked].pass == Pass::kOwn)
          chain.CanFire(checked);
    }
  };
  while (ahead != 0) {
    const auto row = static_cast<std::size_t>(std::countr_zero(ahead));
    ahead &= ahead - 1;
    check_passed_over(row);
    checked = row + 1;
    const EntryRule& rule = kEntryRules[row];
    chain.SpacesInFront(schedule.spaces_through[row + 1] - spaces);
    spaces = schedule.spaces_through[row + 1];
    if (rule.pass != Pass::kOwn) {
      RunPass(rule.pass, chain);
    } else {
      switch (rule.kind) {
        case RuleKind::kReplace: chain.Replace(rule); break;
        case RuleKind::kWrap: {
          WrapFindings wrapped = chain.Wrap(rule);
          if (rule.capture == Capture::kAuthor && wrapped.capture) found.author = std::move(wrapped.capture);
          if (rule.capture == Capture::kTitle && wrapped.capture) found.title = std::move(wrapped.capture);
          found.link_targets_cut = found.link_targets_cut || wrapped.link_targets_cut;
          break;
        }
        case RuleKind::kLetters: break;  // always in their pass
      }
    }
    // A deletion may have taken the note again.
    if (chain.Noted() != noted) {
      noted = chain.Noted();
      ahead = RowsToVisit(schedule, noted, row + 1);
    }
  }
  check_passed_over(kRuleCount);
  chain.SpacesInFront(schedule.spaces_through[kRuleCount] - spaces);
  converted.html = chain.Finish();
  return converted;
}

}  // namespace

ConvertedEntry ConvertEntry(Text text, const Settings& settings, Scratch& scratch) {
  const std::size_t spaces = kSchedules[settings.ExcAnno ? 1 : 0].spaces_through[kRuleCount];
  std::optional<Text> plain = ConvertPlainEntry(text, spaces, scratch);
  if (!plain) return ConvertByChain(std::move(text), settings, scratch);
  if constexpr (kCheckMode) {
    if (ConvertByChain(text, settings, scratch).html != *plain) CheckFailed("the one-pass form differs from the chain");
  }
  ConvertedEntry converted;
  NoteFirstSectionTitle(text, converted.found.sections);
  scratch.spares.GiveBack(std::move(text));
  converted.html = std::move(*plain);
  return converted;
}

}  // namespace quillmark
