// Text conversion: the replacement and brace-group primitives, section
// extraction, and the ordered rule chain that turns an entry's LaTeX text
// into its HTML fragment.
//
// Every function takes its text by value and returns a new text. All of them
// run in linear (or near-linear) time in the length of their input.
#pragma once

#include <string_view>

#include "run_state.h"
#include "text_search.h"

namespace quillmark {

// Placeholders that travel inside text between the conversion steps.
inline constexpr std::string_view ClosingBracePlaceholder = "&exSKOBKA";
inline constexpr std::string_view IndexPlaceholder = "&Index;";
inline constexpr Finder FindClosingBracePlaceholder{ClosingBracePlaceholder};

// Replaces every occurrence of old by replacement. After each replacement the
// search starts again from the beginning of the changed text, so bytes that a
// replacement brings together take part again ("\\%" with "\%" -> "%" gives
// "%"). old must not be empty, and replacement must never rebuild old forever.
Text ReplaceAll(Text text, std::string_view old, std::string_view replacement);
// The same with old's Finder made beforehand.
Text ReplaceAllFound(Text text, const Finder& finder, std::string_view replacement);

// Turns each use of macro with a braced argument into open + argument + close,
// working brace group by brace group from the innermost outwards. Captures the
// first \BibAuthor and \BibTitle arguments into slot CurBook.
Text WrapMacro(Text text, std::string_view macro, std::string_view open, std::string_view close);
// The same with the macro's Finder made beforehand. A caller that knows the
// text holds no closing-brace placeholder, and whose fragments neither begin
// with a letter nor hold a "&" other than in "&Index;" (as the rule chain's),
// says so; for every macro but \BibUrl, whose walk leaves placeholders of its
// own, the pass that turns them into "}" is then skipped. A caller that has
// found the macro's first use already passes where it is.
Text WrapMacroFound(Text text, const Finder& finder, std::string_view open, std::string_view close,
                    bool may_hold_placeholders = true, std::size_t first_use = std::string_view::npos);

// The worker behind WrapMacro; leaves closing-brace placeholders in the text.
Text WrapGroups(Text text, std::string_view macro, std::string_view open, std::string_view close);

// Takes every \BibSection{label}{title} out of the text and registers a
// section slot for it, reporting "GENERATED: <title>" on the console.
Text ExtractSections(Text text);

// The whole rule chain for one entry text or section title.
Text ConvertEntry(Text text);

// A \BibUrl link target copies the address. Nested addresses would double the
// text with every level, so the copies made in one WrapGroups call may add up
// to at most the text's own length plus this many bytes; a link target that
// would go beyond is left empty and reported on the console.
inline constexpr std::size_t LinkTargetAllowance = std::size_t{64} * 1024;

}  // namespace quillmark
