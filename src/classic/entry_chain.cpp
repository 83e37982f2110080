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
#include "base/text_store.h"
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

// Most entries hold many backslashes (letter macros, \BibAuthor ...) and
// line breaks, dashes and tildes, so searching for each row's pattern on its
// own would mostly find nothing, or stop at every one of them. Instead one
// pass notes which rows can fire. A row is noted by its key run: the
// pattern's first byte that is neither letter nor digit (letters and digits
// are in every entry; else its first byte), and the up to three bytes after
// it. The pass stops at every key byte and looks at the three bytes after
// it; a row can only fire when the text holds its key run. The note keeps
// one bit per row; runs share small tables of buckets, so a note may hold
// rows that cannot fire, never miss one that can. Three bytes after the key
// tell a word from a shorter one it begins with ("\emph" from the "\em"
// of many entries), which would otherwise cost the row a search of the
// whole entry for nothing.
//
// Rows change the text, so a row that runs wakes every later row whose key
// run it can help to form (FormsRun), whether or not the text held that run
// before; a row that can join the text around what it takes out (a deletion)
// has the note taken again after it.

constexpr std::size_t KeyAt(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i)
    if (!IsLetter(pattern[i]) && !(pattern[i] >= '0' && pattern[i] <= '9')) return i;
  return 0;
}
constexpr std::string_view KeyRun(std::string_view pattern) { return pattern.substr(KeyAt(pattern), 4); }

// Whether piece, with any text before and after it, can hold a part of an
// occurrence of run: some placing of the run over the piece agrees with it
// wherever they overlap.
constexpr bool FormsRun(std::string_view piece, std::string_view run) {
  if (piece.empty()) return false;
  const auto n = static_cast<std::ptrdiff_t>(piece.size());
  const auto m = static_cast<std::ptrdiff_t>(run.size());
  for (std::ptrdiff_t start = 1 - m; start < n; ++start) {  // where the run begins, from the piece's start
    bool agrees = true;
    for (std::ptrdiff_t i = 0; i < m && agrees; ++i) {
      const std::ptrdiff_t at = start + i;
      if (at >= 0 && at < n) agrees = piece[static_cast<std::size_t>(at)] == run[static_cast<std::size_t>(i)];
    }
    if (agrees) return true;
  }
  return false;
}

// Whether the text a row puts in (its replacement or fragments, what a wrap
// puts back or in front, a letter's byte, a space in front) can help to form
// run. A wrap's copy of a web address copies text that held no new run;
// where it meets the pieces around it, they are checked here.
constexpr bool FormsRun(const EntryRule& rule, std::string_view run) {
  if (FormsRun(rule.open, run) || FormsRun(rule.close, run)) return true;
  if (rule.kind == RuleKind::kWrap) {
    for (const std::string_view piece : {ClosingBracePlaceholder, std::string_view("}"), std::string_view("\">")})
      if (FormsRun(piece, run)) return true;
    if (rule.link_target) {
      if (FormsRun(rule.link_target->prefix, run)) return true;
      for (const std::string_view scheme : rule.link_target->schemes)
        if (FormsRun(scheme, run)) return true;
    }
  }
  if (rule.space_in_front && Holds(run, ' ')) return true;
  if (rule.kind == RuleKind::kLetters)
    for (const char c : run)
      if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// A row that takes text out with nothing in its place joins what stood on
// either side, which can form a run no piece of it holds.
constexpr bool JoinsText(const EntryRule& rule) {
  switch (rule.kind) {
    case RuleKind::kReplace: return rule.open.empty();
    case RuleKind::kWrap: return rule.open.empty() || rule.close.empty();
    case RuleKind::kLetters: return false;  // a letter stands where its macro stood
  }
  return true;
}

// The bytes the pass stops at: the rows' keys, each once.
constexpr std::size_t CountKeys() {
  std::array<bool, 256> seen{};
  std::size_t n = 0;
  for (const EntryRule& rule : kEntryRules) {
    const auto key = static_cast<unsigned char>(KeyRun(rule.pattern)[0]);
    n += seen[key] ? 0u : 1u;
    seen[key] = true;
  }
  return n;
}
constexpr std::array<char, CountKeys()> kNotedBytes = [] {
  std::array<char, CountKeys()> bytes{};
  std::size_t n = 0;
  for (const EntryRule& rule : kEntryRules) {
    const char key = KeyRun(rule.pattern)[0];
    bool seen = false;
    for (std::size_t i = 0; i < n; ++i) seen = seen || bytes[i] == key;
    if (!seen) bytes[n++] = key;
  }
  return bytes;
}();

class RowsThatCanFire {
 public:
  constexpr RowsThatCanFire() {
    for (std::size_t c = 0; c < key_slot_.size(); ++c)
      key_slot_[c] = static_cast<std::uint8_t>(KeySlot(static_cast<char>(c)));
    for (std::size_t i = 0; i < kRuleCount; ++i) {
      const std::string_view run = KeyRun(kEntryRules[i].pattern);
      const std::uint64_t bit = std::uint64_t{1} << i;
      const std::size_t key = KeySlot(run[0]);
      if (run.size() == 1) {
        for (std::uint64_t& rows : two_[key]) rows |= bit;  // whatever follows the key
      } else if (run.size() == 2) {
        two_[key][static_cast<unsigned char>(run[1])] |= bit;
      } else if (run.size() == 3) {
        three_[key][Bucket(run[1], run[2])] |= bit;
      } else {
        four_[key][Bucket(run[1], run[2], run[3])] |= bit;
      }
      for (std::size_t before = 0; before < i; ++before)
        if (FormsRun(kEntryRules[before], run)) wakes_[before] |= bit;
    }
  }
  std::uint64_t In(std::string_view text) const {
    return In(text, std::make_index_sequence<kNotedBytes.size()>());
  }
  // The later rows whose key run a row can help to form, once it has run
  // (or put a space in front).
  std::uint64_t WokenBy(std::size_t row) const { return wakes_[row]; }

 private:
  template <std::size_t... I>
  std::uint64_t In(std::string_view text, std::index_sequence<I...>) const {
    std::uint64_t rows = 0;
    const char* const base = text.data();
    const std::size_t size = text.size();
    ForEachByteAmong<kNotedBytes[I]...>(text, 0, [&](std::size_t at) {
      const std::size_t key = key_slot_[static_cast<unsigned char>(base[at])];
      char first = '\0';
      char second = '\0';
      char third = '\0';
      if (size - at > 3) {
        first = base[at + 1];
        second = base[at + 2];
        third = base[at + 3];
      } else if (size - at > 2) {
        first = base[at + 1];
        second = base[at + 2];
      } else if (size - at > 1) {
        first = base[at + 1];
      }
      rows |= two_[key][static_cast<unsigned char>(first)] | three_[key][Bucket(first, second)] |
              four_[key][Bucket(first, second, third)];
      return true;
    });
    return rows;
  }
  // Each key has tables of its own, so that the runs of one key never meet
  // another's: the byte after the key picks the bit exactly, the two or
  // three after it one of 256 buckets. (A byte that is no key maps to some
  // key's slot; the pass never asks about one.)
  static constexpr std::size_t KeySlot(char key) {
    std::size_t slot = 0;
    while (slot + 1 < kNotedBytes.size() && kNotedBytes[slot] != key) ++slot;
    return slot;
  }
  static constexpr std::size_t Bucket(char first, char second) {
    return (static_cast<unsigned char>(first) * 31u + static_cast<unsigned char>(second)) & 255u;
  }
  static constexpr std::size_t Bucket(char first, char second, char third) {
    return (Bucket(first, second) * 31u + static_cast<unsigned char>(third)) & 255u;
  }
  std::array<std::uint8_t, 256> key_slot_{};
  std::array<std::array<std::uint64_t, 256>, kNotedBytes.size()> two_{};
  std::array<std::array<std::uint64_t, 256>, kNotedBytes.size()> three_{};
  std::array<std::array<std::uint64_t, 256>, kNotedBytes.size()> four_{};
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

namespace {

// A long text that has no room for the spaces is copied once into a buffer
// of its new size: growing it in place would double its buffer, and the
// table copies a long text with that much room to spare.
void PutSpacesInFront(Text& text, std::size_t count, SpareBuffers& spares) {
  if (text.capacity() - text.size() >= count || text.size() <= TextStore::kLongText) {
    text.insert(0, count, ' ');
    return;
  }
  Text spaced = spares.Take(text.size() + count);
  spaced.append(count, ' ');
  spaced.append(text);
  spares.GiveBack(std::move(text));
  text = std::move(spaced);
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
      PutSpacesInFront(text, spaces_in_front, scratch.spares);
      spaces_in_front = 0;
    }
    can_fire |= kCanFire.WokenBy(row);
    const std::size_t before = text.size();
    switch (rule.kind) {
      case RuleKind::kReplace: ReplaceAllIn(text, rule.finder, rule.open, scratch.spares); break;
      case RuleKind::kWrap: {
        WrapFindings wrapped = Wrap(text, rule, page, scratch);
        if (rule.capture == Capture::kAuthor && wrapped.capture) found.author = std::move(wrapped.capture);
        if (rule.capture == Capture::kTitle && wrapped.capture) found.title = std::move(wrapped.capture);
        found.link_targets_cut = found.link_targets_cut || wrapped.link_targets_cut;
        break;
      }
      case RuleKind::kLetters: text = ReplaceLetters(std::move(text), rule, page, scratch.spares); break;
    }
    // Deleting text joins what stood before it to what follows, which can
    // form a run the note did not see.
    if (JoinsText(rule) && text.size() != before) can_fire = kCanFire.In(text);
  }
  if (spaces_in_front != 0) PutSpacesInFront(text, spaces_in_front, scratch.spares);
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
