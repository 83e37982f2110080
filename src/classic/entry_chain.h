// The default conversion of an entry: an ordered chain of rules, each applied
// to the whole text the rule before it left, that turns an entry's LaTeX text
// (or a section title) into its HTML fragment.
//
// The rules are data: one row each in kEntryRules, in the order they run.
// The chain (entry_chain.cpp) runs the rows; the naive reference model in
// tests/reference/ runs the same rows the slow, obvious way and is what the
// chain is defined by. To add or change a rule, see CONTRIBUTING.md.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/cyrillic_letters.h"
#include "input/charset.h"
#include "run/run_state.h"
#include "base/scratch.h"
#include "classic/text_rules.h"
#include "base/text_search.h"

namespace quillmark {

enum class RuleKind : std::uint8_t {
  kReplace,  // every occurrence of pattern becomes `open` (ReplaceAll)
  kWrap,     // every use of the macro pattern becomes open + argument + close (WrapMacro)
  kLetters,  // pattern + a Cyrillic letter name becomes the letter (in the page's charset)
};

// Which setting of the annotation option a row runs under.
enum class WhenAnnotations : std::uint8_t { kAlways, kHidden, kShown };

struct EntryRule {
  constexpr EntryRule(RuleKind rule_kind, std::string_view rule_pattern, std::string_view rule_open,
                      std::string_view rule_close)
      : kind(rule_kind), pattern(rule_pattern), open(rule_open), close(rule_close), finder(rule_pattern) {}

  RuleKind kind;
  std::string_view pattern;  // searched text, macro, or letter prefix
  std::string_view open;     // replacement, or opening fragment
  std::string_view close;    // closing fragment of a wrap
  Finder finder;             // worked out when the program is built
  WhenAnnotations when = WhenAnnotations::kAlways;
  bool space_in_front = false;  // a space is put in front of the text first
  // Effects of a wrap: the link target of a web address, the capture of the
  // first use's argument as the entry's author or title.
  std::optional<LinkTarget> link_target{};
  Capture capture = Capture::kNone;
  // Letters: whether the names are written in small letters, and the byte
  // of the first letter (A): the letter with index k is the Windows-1251
  // byte letter_base + k, which a UTF-8 page holds as that letter's UTF-8
  // form.
  bool small_names = false;
  unsigned char letter_base = 0;

  // The wrap for a page of the given charset.
  constexpr WrapRule AsWrap(charset::PageCharset page) const {
    return {pattern, open, close, link_target, capture, page};
  }
  constexpr EntryRule SpaceInFront() const {
    EntryRule rule = *this;
    rule.space_in_front = true;
    return rule;
  }
  constexpr EntryRule When(WhenAnnotations annotations) const {
    EntryRule rule = *this;
    rule.when = annotations;
    return rule;
  }
  constexpr EntryRule Capturing(Capture what) const {
    EntryRule rule = *this;
    rule.capture = what;
    return rule;
  }
  constexpr EntryRule WithLinkTarget(const LinkTarget& target) const {
    EntryRule rule = *this;
    rule.link_target = target;
    return rule;
  }
  constexpr bool RunsWith(const Settings& settings) const {
    return when == WhenAnnotations::kAlways || (when == WhenAnnotations::kHidden) == settings.ExcAnno;
  }
};

constexpr EntryRule Replace(std::string_view old, std::string_view replacement) {
  return {RuleKind::kReplace, old, replacement, {}};
}
constexpr EntryRule Wrap(std::string_view macro, std::string_view open, std::string_view close) {
  return {RuleKind::kWrap, macro, open, close};
}
constexpr EntryRule Letters(std::string_view prefix, bool small_names, unsigned char base) {
  EntryRule rule(RuleKind::kLetters, prefix, {}, {});
  rule.small_names = small_names;
  rule.letter_base = base;
  return rule;
}

// The names of the letters that Letters rows know, in capitals, in the order
// of the alphabet; the index of a name is its letter's offset from A.
inline constexpr std::array<std::string_view, kAlphabetLetters> kLetterNames = [] {
  std::array<std::string_view, kAlphabetLetters> names{};
  for (std::size_t k = 0; k < names.size(); ++k) names[k] = kCyrillicLetters[k].name;
  return names;
}();

// Web addresses: one that begins with a scheme is its own link target, any
// other is put after "http://" (less its last byte, LinkTarget).
inline constexpr std::string_view kWebSchemes[] = {"http://", "https://", "ftp://"};
inline constexpr LinkTarget kWebLinkTarget{"http://", kWebSchemes};

// The entry rule chain, in the order the rules run.
inline constexpr EntryRule kEntryRules[] = {
    Replace("\n", " "),
    // "/~" (a tilde in a web address) is parked while "~" becomes a
    // non-breaking space.
    Replace("/~", "&myTilda"),
    Replace("~", "&nbsp;"),
    Replace("&myTilda", "/~"),
    // Longest dash first, so "---" never becomes an en dash and a hyphen.
    Replace("\"---", "&mdash;"),
    Replace("---", "&mdash;"),
    Replace("--", "&ndash;"),
    Replace("\\-", ""),
    Replace("\\%", "%"),
    Replace("\\\\", "<br>"),
    Replace("<<", "&laquo;"),
    Replace(">>", "&raquo;"),
    Replace("``", "&#147;"),
    Replace("''", "&#148;"),
    Replace("$", ""),
    Replace("\\selectlanguageifdefined{russian}", "").SpaceInFront(),
    Replace("\\selectlanguageifdefined{english}", "").SpaceInFront(),
    Replace("\\newblock", "\n\t\t"),
    Wrap("\\emph", "<i>", "</i>"),
    Wrap("^", "<sup>", "</sup>"),
    Wrap("_", "<sub>", "</sub>"),
    // The two "&Index;" become the entry number when the page is written.
    // The first author and title are kept in the entry's slot (Anchor and
    // Title) because an entry whose key is the section marker ("empty") is
    // written as a section: its author is the section's anchor and its title
    // the section's heading, in the contents list and above the section.
    Wrap("\\BibAuthor", "\n\t<div class=\"bibtitle\"><a name=\"&Index;\" class=\"int\">[&Index;]</a> <i>",
         "</i>\n\t<br>\n")
        .SpaceInFront()
        .Capturing(Capture::kAuthor),
    Wrap("\\BibTitle", "\t<b>", "</b>").Capturing(Capture::kTitle),
    Wrap("\\BibAnnote", "\t</div>\n\t<!--", "-->\n").When(WhenAnnotations::kHidden),
    Wrap("\\BibAnnote", "\t</div>\n\t<div class=\"bibannote\">", "</div>\n").When(WhenAnnotations::kShown),
    Wrap("\\BibUrl", "\n\t</div>\n\t<div class=\"biburl\"><a class=\"ext\" href=\"", "</a></div>\n")
        .WithLinkTarget(kWebLinkTarget),
    Replace("\\cyr\\textnumero", "No."),
    Letters("\\CYR", false, 0xC0),
    Letters("\\cyr", true, 0xE0),
    Letters("\\cyr", false, 0xC0),
    Replace("\\cyr", ""),
};

// What converting one entry text found besides its HTML.
struct EntryFindings {
  SectionFindings sections;
  std::optional<Text> author;  // the first \BibAuthor argument
  std::optional<Text> title;   // the first \BibTitle argument
  bool link_targets_cut = false;
};
struct ConvertedEntry {
  Text html;
  EntryFindings found;
};

// Takes the sections out of the text, then runs the rule chain on it.
ConvertedEntry ConvertEntry(Text text, const Settings& settings, Scratch& scratch);

// Converts one entry text or section title into HTML the way the run's
// settings ask, and records what the conversion found in the run: sections
// into the table with a "GENERATED" console line each, captured authors and
// titles into slot CurBook, a link-target allowance that ran out as a
// console line. Every entry and
// section title of the page goes through here: the reading's entries, and
// the writer's section titles.
Text ConvertAndRecord(Run& run, Text text);

// Records sections taken out of a text, in their order, then the first
// section's title pickup.
void RecordSections(Run& run, SectionFindings&& found);

// Records everything else a conversion found (after its sections).
void RecordFindings(Run& run, EntryFindings&& found);

}  // namespace quillmark
