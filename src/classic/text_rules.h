// Text conversion primitives: replacement, brace-group wrapping and section
// extraction, of which the entry rule chain (entry_chain.h) is built.
//
// Every function takes its text by value and returns a new text, with what
// it found besides (sections, captured arguments) as plain data: none of
// them writes the table or the console. The reading and writing stages
// record the findings (reader.h). All of them run in linear (or
// near-linear) time in the length of their input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "input/charset.h"
#include "run/run_state.h"
#include "base/scratch.h"
#include "base/text_search.h"

namespace quillmark {

// Placeholders that travel inside text between the conversion steps.
inline constexpr std::string_view ClosingBracePlaceholder = "&exSKOBKA";
inline constexpr std::string_view IndexPlaceholder = "&Index;";
inline constexpr Finder FindClosingBracePlaceholder{ClosingBracePlaceholder};

// Replaces every occurrence of old by replacement. After each replacement the
// search starts again from the beginning of the changed text, so bytes that a
// replacement brings together take part again ("\\%" with "\%" -> "%" gives
// "%"). old must not be empty, and replacement must never rebuild old forever.
Text ReplaceAll(Text text, std::string_view old, std::string_view replacement, SpareBuffers& spares);
// The same with old's Finder made beforehand.
Text ReplaceAllFound(Text text, const Finder& finder, std::string_view replacement, SpareBuffers& spares);
// The same on text where it stands.
void ReplaceAllIn(Text& text, const Finder& finder, std::string_view replacement, SpareBuffers& spares);

// How a web address becomes the target of its link. The address is trimmed
// (TrimSpace); one that begins with a scheme is the target as it stands, any
// other is put after the prefix less its last byte (the bibliographies this
// was made for end their addresses in a byte to drop, usually "/"). A target
// left empty because the allowance below ran out is the prefix alone.
//   " www.example.org/a/ "  -> "http://www.example.org/a"
//   "https://example.org/a/" -> "https://example.org/a/"
struct LinkTarget {
  std::string_view prefix;
  std::span<const std::string_view> schemes;
};

// What a wrap does besides turning each use into open + argument + close.
enum class Capture : std::uint8_t { kNone, kAuthor, kTitle };
struct WrapRule {
  std::string_view macro;
  std::string_view open;
  std::string_view close;
  // A web address: the link target and a double quote and ">" go between
  // open and the argument.
  std::optional<LinkTarget> link_target{};
  // The first use's argument is captured (as the entry's author or title).
  Capture capture = Capture::kNone;
  // The charset of the page the text goes to. The byte after the macro name
  // is dropped unseen, and a link target leaves out the address's last
  // byte; in a UTF-8 page both are whole characters, so that no letter is
  // cut in two (charset::PastDroppedByte).
  charset::PageCharset page = charset::PageCharset::Windows1251;
};

// What a wrap found besides its text.
struct WrapFindings {
  // For a capturing rule: the argument of the first use, as the walk saw it
  // (an inner brace masked at that level still shows as the closing-brace
  // placeholder). Empty when no use was converted.
  std::optional<Text> capture;
  // A link target was left empty because the copies ran out of the
  // allowance below.
  bool link_targets_cut = false;
};
struct Wrapped {
  Text text;
  WrapFindings found;
};

// Turns each use of the rule's macro with a braced argument into open +
// argument + close, working brace group by brace group from the innermost
// outwards (brace_walk.h states the walk exactly).
Wrapped WrapMacro(Text text, const WrapRule& rule, Scratch& scratch);
// The same with the macro's Finder made beforehand. A caller that knows the
// text holds no closing-brace placeholder, and whose fragments neither begin
// with a letter nor hold a "&" other than in "&Index;" (as the rule chain's),
// says so; for a rule without a link target, whose walk leaves no
// placeholders of its own, the pass that turns them into "}" is then
// skipped. A caller that has found the macro's first use already passes
// where it is.
Wrapped WrapMacroFound(Text text, const Finder& finder, const WrapRule& rule, Scratch& scratch,
                       bool may_hold_placeholders = true, std::size_t first_use = std::string_view::npos);

// The worker behind WrapMacro; leaves closing-brace placeholders in the text.
Wrapped WrapGroups(Text text, const WrapRule& rule, Scratch& scratch);

// A \BibSection{label}{title} command taken out of a text.
struct FoundSection {
  Text label;
  Text title;
};
struct SectionFindings {
  std::vector<FoundSection> sections;  // in text order
  // The braced group the text starts with (after spaces), for a first
  // section whose title stands on the line after its label.
  std::optional<Text> first_section_title;
};

// Takes every \BibSection{label}{title} out of the text; what it took is
// added to found. The byte after the label's "}" is dropped unseen: in a
// page of the given charset one character (charset::PastDroppedByte).
Text ExtractSections(Text text, SectionFindings& found, SpareBuffers& spares, charset::PageCharset page);

// The part of ExtractSections for a text without a section command: notes
// the braced group the text starts with (after spaces).
void NoteFirstSectionTitle(std::string_view text, SectionFindings& found);

// A \BibUrl link target copies the address. Nested addresses would double the
// text with every level, so the copies made in one WrapGroups call may add up
// to at most the text's own length plus this many bytes; a link target that
// would go beyond is left empty and reported on the console.
inline constexpr std::size_t LinkTargetAllowance = std::size_t{64} * 1024;

}  // namespace quillmark
