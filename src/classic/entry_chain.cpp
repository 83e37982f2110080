#include "classic/entry_chain.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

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

constexpr bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr bool RowsAreSound() {
  for (const EntryRule& rule : kEntryRules) {
    if (rule.pattern.empty()) return false;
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
  for (std::size_t at = rule.finder.In(source); at != npos; at = rule.finder.In(source, at)) {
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
// is fast inside (the Finder, the linear ReplaceAll and walks).
ConvertedEntry ConvertEntry(Text text, const Settings& settings, Scratch& scratch) {
  ConvertedEntry converted;
  EntryFindings& found = converted.found;
  const charset::PageCharset page = settings.Page();
  text = ExtractSections(std::move(text), found.sections, scratch.spares, page);
  for (const EntryRule& rule : kEntryRules) {
    if (!rule.RunsWith(settings)) continue;
    if (rule.space_in_front) text.insert(0, 1, ' ');
    switch (rule.kind) {
      case RuleKind::kReplace:
        text = ReplaceAllFound(std::move(text), rule.finder, rule.open, scratch.spares);
        break;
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
  converted.html = std::move(text);
  return converted;
}

void RecordSections(Run& run, SectionFindings&& found) {
  for (FoundSection& section : found.sections) {
    run.console.Line("GENERATED: <" + section.title + ">");
    run.table.RegisterSection(std::move(section.label), std::move(section.title));
  }
  if (found.first_section_title) run.table.PickUpFirstSectionTitle(std::move(*found.first_section_title));
}

void RecordFindings(Run& run, EntryFindings&& found) {
  RecordSections(run, std::move(found.sections));
  if (found.author) run.table.CaptureAuthor(std::move(*found.author));
  if (found.title) run.table.CaptureTitle(std::move(*found.title));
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
