#include "classic/entry_chain.h"

#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

#include "base/checks.h"
#include "base/cyrillic_letters.h"
#include "base/spare_buffers.h"
#include "base/text_search.h"
#include "input/charset.h"

namespace quillmark {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// ------------------------------------------------------ checks on the rows
//
// What the rules' implementations below rely on, checked when the program
// is built, so that a row that breaks it does not build.

constexpr bool Holds(std::string_view text, char c) { return text.find(c) != npos; }

constexpr std::size_t kRuleCount = std::size(kEntryRules);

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
// word for a later row with the text before it; only deletions can (the
// chain takes its note again after one). A row's own word made again is
// its ReplaceAll's work.
constexpr bool MakesNoWord(std::string_view piece, std::size_t later) {
  return !Holds(piece, '\\') && (piece.empty() || !FollowsABackslashInAPattern(piece[0], later));
}

constexpr bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr bool RowsAreSound() {
  if (kRuleCount > 64) return false;  // one bit per row in the prefilter's note
  for (std::size_t i = 0; i < kRuleCount; ++i) {
    const EntryRule& rule = kEntryRules[i];
    if (rule.pattern.empty()) return false;
    // The spaces put in front wait until a row runs (ConvertEntry).
    if (Holds(rule.pattern, ' ')) return false;
    if (!MakesNoWord(rule.open, i + 1) || !MakesNoWord(rule.close, i + 1)) return false;
    switch (rule.kind) {
      case RuleKind::kReplace:
        // ReplaceAll must end: a replacement that holds its pattern never would.
        if (rule.open.find(rule.pattern) != npos) return false;
        if (rule.link_target || rule.capture != Capture::kNone) return false;
        break;
      case RuleKind::kWrap:
        // The walks find arguments by braces, and handle one effect each.
        if (Holds(rule.pattern, '{') || Holds(rule.pattern, '}')) return false;
        if (rule.link_target && rule.capture != Capture::kNone) return false;
        // Wraps mask and restore braces, and put a link target's prefix in.
        if (!MakesNoWord(ClosingBracePlaceholder, i + 1) || !MakesNoWord("}", i + 1)) return false;
        if (rule.link_target && !MakesNoWord(rule.link_target->prefix, i + 1)) return false;
        // Fragments that cannot form a closing-brace placeholder with the
        // text around them (WrapMacroFound): no "&" but the one of
        // "&Index;", and no letter in front.
        for (const std::string_view fragment : {rule.open, rule.close}) {
          for (std::size_t at = fragment.find('&'); at != npos; at = fragment.find('&', at + 1))
            if (fragment.substr(at, IndexPlaceholder.size()) != IndexPlaceholder) return false;
          if (!fragment.empty() && IsLetter(fragment[0])) return false;
        }
        break;
      case RuleKind::kLetters:
        // A letter's bytes lie above 0x7F, so no letter can be part of a
        // prefix or name, and one pass over the prefix's uses replaces what
        // a rescan after every replacement would.
        for (const char c : rule.pattern)
          if (static_cast<unsigned char>(c) >= 0x80) return false;
        if (rule.letter_base < 0x80 || rule.letter_base + kLetterNames.size() > 0x100) return false;
        break;
    }
  }
  return true;
}
static_assert(RowsAreSound(), "a row of kEntryRules breaks a property its rule relies on");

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
// Every other row is noted by one byte of its pattern (its key: the first
// byte that is neither letter nor digit, since letters and digits are in
// every entry, else the first), found by the same pass: the row can only fire when the text
// holds its key. Replacements and wraps can put keys in, so a row that runs
// wakes every later row whose key it can put in (PutsIn), whether or not the
// text held that key before.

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
constexpr bool IsBackslashWord(std::string_view pattern) { return pattern.size() > 1 && pattern[0] == '\\'; }
constexpr bool IsLetterOrDigit(char c) { return IsLetter(c) || (c >= '0' && c <= '9'); }
constexpr char KeyOf(std::string_view pattern) {
  for (const char c : pattern)
    if (!IsLetterOrDigit(c)) return c;
  return pattern[0];
}
constexpr bool NotedByKey(std::size_t row) {
  const std::string_view p = kEntryRules[row].pattern;
  return !IsBackslashWord(p) && KeyOf(p) != '\\';
}
// The bytes the pass looks for: the backslash, then the rows' keys, each once.
constexpr std::size_t CountKeys() {
  std::array<bool, 256> seen{};
  seen[static_cast<unsigned char>('\\')] = true;
  std::size_t n = 0;
  for (std::size_t row = 0; row < kRuleCount; ++row) {
    if (!NotedByKey(row)) continue;
    const auto key = static_cast<unsigned char>(KeyOf(kEntryRules[row].pattern));
    n += seen[key] ? 0u : 1u;
    seen[key] = true;
  }
  return n;
}
constexpr std::array<char, 1 + CountKeys()> kNotedBytes = [] {
  std::array<char, 1 + CountKeys()> bytes{'\\'};
  std::size_t n = 1;
  for (std::size_t row = 0; row < kRuleCount; ++row) {
    if (!NotedByKey(row)) continue;
    const char key = KeyOf(kEntryRules[row].pattern);
    bool seen = false;
    for (std::size_t i = 0; i < n; ++i) seen = seen || bytes[i] == key;
    if (!seen) bytes[n++] = key;
  }
  return bytes;
}();

class RowsThatCanFire {
 public:
  constexpr RowsThatCanFire() {
    for (std::size_t i = 0; i < kRuleCount; ++i) {
      const std::string_view p = kEntryRules[i].pattern;
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (NotedByKey(i)) {
        byte_[static_cast<unsigned char>(KeyOf(p))] |= bit;
        for (std::size_t before = 0; before < i; ++before)
          if (PutsIn(kEntryRules[before], KeyOf(p))) wakes_[before] |= bit;
      } else if (p.size() < 2) {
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
  // The later rows whose key a row can put in, once it has run (or put a
  // space in front).
  std::uint64_t WokenBy(std::size_t row) const { return wakes_[row]; }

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
  std::array<std::uint64_t, kRuleCount> wakes_{};
};
constexpr RowsThatCanFire kCanFire;

// The rows that run with and without /excanno, and those that put a space
// in front, one bit each.
struct RowMasks {
  std::uint64_t with_excanno = 0;
  std::uint64_t without = 0;
  std::uint64_t space_in_front = 0;
};
constexpr RowMasks kRowsRunning = [] {
  RowMasks masks;
  for (std::size_t row = 0; row < kRuleCount; ++row) {
    const EntryRule& rule = kEntryRules[row];
    const std::uint64_t bit = std::uint64_t{1} << row;
    if (rule.when != WhenAnnotations::kShown) masks.with_excanno |= bit;
    if (rule.when != WhenAnnotations::kHidden) masks.without |= bit;
    if (rule.space_in_front) masks.space_in_front |= bit;
  }
  return masks;
}();

// -------------------------------------------------------------------- letters

// The letter names by their first capital, longest first, so that the first
// name that matches is the longest (a name always wins over its beginning).
constexpr std::size_t kMostNamesPerCapital = 4;
struct NamesByCapital {
  std::array<std::array<std::uint8_t, kMostNamesPerCapital>, 26> names{};
  std::array<std::uint8_t, 26> count{};
};
constexpr NamesByCapital kNamesByCapital = [] {
  NamesByCapital index;
  for (std::size_t k = 0; k < kLetterNames.size(); ++k) {
    const auto first = static_cast<std::size_t>(kLetterNames[k][0] - 'A');
    auto& names = index.names[first];
    std::size_t at = index.count[first]++;
    // Insertion sort, longest first; of two as long, the earlier.
    for (; at > 0 && kLetterNames[names[at - 1]].size() < kLetterNames[k].size(); --at) names[at] = names[at - 1];
    names[at] = static_cast<std::uint8_t>(k);
  }
  return index;
}();
static_assert([] {
  for (const std::string_view name : kLetterNames) {
    if (name.empty()) return false;
    for (const char c : name)
      if (c < 'A' || c > 'Z') return false;
  }
  std::array<std::size_t, 26> per_capital{};
  for (const std::string_view name : kLetterNames)
    if (++per_capital[static_cast<std::size_t>(name[0] - 'A')] > kMostNamesPerCapital) return false;
  return true;
}(), "letter names are capitals, at most kMostNamesPerCapital to a first letter");

// The index of the longest letter name at the start of text (in small
// letters when small is set), and its length; index -1 when none.
struct Letter {
  int index = -1;
  std::size_t length = 0;
};
Letter MatchLetter(std::string_view text, bool small) {
  const char shift = small ? 'a' - 'A' : 0;
  if (text.empty()) return {};
  const char first = static_cast<char>(text[0] - shift);
  if (first < 'A' || first > 'Z') return {};
  const auto capital = static_cast<std::size_t>(first - 'A');
  for (std::size_t i = 0; i < kNamesByCapital.count[capital]; ++i) {
    const std::size_t k = kNamesByCapital.names[capital][i];
    const std::string_view name = kLetterNames[k];
    if (text.size() < name.size()) continue;
    std::size_t j = 1;
    while (j < name.size() && text[j] == static_cast<char>(name[j] + shift)) ++j;
    if (j == name.size()) return {static_cast<int>(k), name.size()};
  }
  return {};
}

// prefix + name -> the letter base + k: its Windows-1251 byte, or in a UTF-8
// page its two UTF-8 bytes (А..я are U+0410..U+044F). Never longer than the
// name it replaces.
Text ReplaceLetters(Text text, const EntryRule& rule, charset::PageCharset page, SpareBuffers& spares) {
  const std::string_view source(text);
  const std::size_t prefix = rule.pattern.size();
  std::optional<TextBuilder> out;  // made at the first letter
  std::size_t copied = 0;          // source[0, copied) is dealt with
  // In a Cyrillic word the next use of the prefix mostly starts right where
  // the last letter ended, which one comparison tells without a search.
  const auto next_use = [&](std::size_t from) {
    return source.compare(from, prefix, rule.pattern) == 0 ? from : rule.finder.In(source, from);
  };
  for (std::size_t at = rule.finder.In(source); at != npos; at = next_use(at)) {
    const Letter letter = MatchLetter(source.substr(at + prefix), rule.small_names);
    if (letter.index < 0) {
      ++at;
      continue;
    }
    if (!out) out.emplace(spares, source.size());
    out->Append(source.substr(copied, at - copied));
    const auto byte = static_cast<unsigned char>(rule.letter_base + letter.index);
    if (page == charset::PageCharset::Utf8) {
      const char32_t cp = charset::Windows1251ToCodePoint(byte);
      const std::array<char, 2> utf8 = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
      out->Append(std::string_view(utf8.data(), utf8.size()));
    } else {
      const char one = static_cast<char>(byte);
      out->Append(std::string_view(&one, 1));
    }
    at += prefix + letter.length;
    copied = at;
  }
  if (!out) return text;
  out->Append(source.substr(copied));
  spares.GiveBack(std::move(text));
  return out->Finish();
}

// -------------------------------------------------------------------- wraps

WrapFindings Wrap(Text& text, const EntryRule& rule, charset::PageCharset page, Scratch& scratch) {
  const std::size_t use = rule.finder.In(text);
  if (use == npos) return {};
  // The rows' fragments make no placeholder (RowsAreSound), so only one the
  // text holds already needs the pass that turns placeholders into "}".
  const bool placeholders = FindClosingBracePlaceholder.In(text) != npos;
  Wrapped wrapped = WrapMacroFound(std::move(text), rule.finder, rule.AsWrap(page), scratch, placeholders, use);
  text = std::move(wrapped.text);
  return std::move(wrapped.found);
}

}  // namespace

// The rows one after the other, each on the whole text the row before it
// left, as the naive model (tests/reference/) runs them; each kind of rule
// is fast inside (the Finder, the linear ReplaceAll and walks), and a row
// the note says cannot fire is passed over.
ConvertedEntry ConvertEntry(Text text, const Settings& settings, Scratch& scratch) {
  ConvertedEntry converted;
  EntryFindings& found = converted.found;
  const charset::PageCharset page = settings.Page();
  text = ExtractSections(std::move(text), found.sections, scratch.spares, page);
  std::uint64_t can_fire = kCanFire.In(text);
  // The spaces of the rows that put one in front wait for the next row that
  // runs, or the end: no pattern holds a space (RowsAreSound), so no row's
  // work depends on them, and the text is moved once rather than per row.
  std::size_t spaces_in_front = 0;
  const std::uint64_t runs = settings.ExcAnno ? kRowsRunning.with_excanno : kRowsRunning.without;
  // Only the rows that run with the options and are noted, or put a space
  // in front, are visited; the check mode visits every row to check the note.
  for (std::size_t row = 0; row < kRuleCount; ++row) {
    const std::uint64_t ahead =
        (can_fire | kRowsRunning.space_in_front | (kCheckMode ? ~std::uint64_t{0} : 0)) & runs & (~std::uint64_t{0} << row);
    if (ahead == 0) break;
    row = static_cast<std::size_t>(std::countr_zero(ahead));
    const EntryRule& rule = kEntryRules[row];
    if (rule.space_in_front) {
      ++spaces_in_front;
      can_fire |= kCanFire.WokenBy(row);
    }
    if ((can_fire >> row & 1) == 0) {
      // The note may hold rows that cannot fire, never miss one that can.
      if (kCheckMode && rule.finder.In(text) != npos) CheckFailed("the chain's note missed a row");
      continue;
    }
    if (spaces_in_front != 0) {
      text.insert(0, spaces_in_front, ' ');
      spaces_in_front = 0;
    }
    can_fire |= kCanFire.WokenBy(row);
    switch (rule.kind) {
      case RuleKind::kReplace: {
        const std::size_t before = text.size();
        ReplaceAllIn(text, rule.finder, rule.open, scratch.spares);
        // Deleting text joins what stood before it to what follows, which
        // can make a word the note did not see.
        if (rule.open.empty() && text.size() != before) can_fire = kCanFire.In(text);
        break;
      }
      case RuleKind::kWrap: {
        WrapFindings wrapped = Wrap(text, rule, page, scratch);
        if (rule.capture == Capture::kAuthor && wrapped.capture) found.author = std::move(wrapped.capture);
        if (rule.capture == Capture::kTitle && wrapped.capture) found.title = std::move(wrapped.capture);
        found.link_targets_cut = found.link_targets_cut || wrapped.link_targets_cut;
        break;
      }
      case RuleKind::kLetters: text = ReplaceLetters(std::move(text), rule, page, scratch.spares); break;
    }
  }
  if (spaces_in_front != 0) text.insert(0, spaces_in_front, ' ');
  converted.html = std::move(text);
  return converted;
}

void RecordSections(Run& run, SectionFindings&& found) {
  for (FoundSection& section : found.sections) {
    run.console.Line("GENERATED: <" + section.title + ">");
    run.table.RegisterSection(section.label, section.title);
  }
  if (found.first_section_title) run.table.PickUpFirstSectionTitle(*found.first_section_title);
}

void RecordFindings(Run& run, EntryFindings&& found) {
  RecordSections(run, std::move(found.sections));
  if (found.author) run.table.CaptureAuthor(*found.author);
  if (found.title) run.table.CaptureTitle(*found.title);
  if (found.link_targets_cut) {
    run.console.Error(102, 0, "Web addresses nested too deeply; link targets left empty.");
  }
}

Text ConvertAndRecord(Run& run, Text text) {
  ConvertedEntry converted = ConvertEntry(std::move(text), run.settings, run.scratch);
  RecordFindings(run, std::move(converted.found));
  return std::move(converted.html);
}

}  // namespace quillmark
