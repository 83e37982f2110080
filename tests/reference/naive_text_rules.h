// The slow, obvious versions of the text conversion functions, kept as the
// reference that the fast ones are compared with, and the definition of what
// they do: the walkers (src/classic/brace_walk.h) and the rule chain
// (src/classic/entry_chain.h) name this model as theirs. ConvertEntry runs the rows
// of kEntryRules one by one. Each is written the way the
// rules read: positions counted from 1, cut pieces clamped, a rescan from the
// start after every replacement, one level of recursion per "{". They write
// the run's table and console directly, where the rules say so, so that
// their effects can be compared with what the production functions find and
// the reading stage records.
#pragma once

#include <cstdint>
#include <string_view>

#include "input/charset.h"
#include "run/run_state.h"
#include "classic/text_rules.h"

namespace quillmark::reference {

// Text pieces with the clamping rules the conversion code is written in.
// Positions count from 1; 0 means "not found".
using Position = std::int64_t;
Position Len(std::string_view text);
Position Pos(std::string_view needle, std::string_view text);
Text Copy(std::string_view text, Position start, Position length);
Text From(std::string_view text, Position start);
Text Trim(std::string_view text);
// How many bytes a rule that drops "the byte at position at" drops: one, or
// in a UTF-8 page the whole character there (a damaged piece counting as one).
Position DroppedLength(charset::PageCharset page, std::string_view text, Position at);

Text ReplaceAll(Text text, std::string_view old, std::string_view replacement);
Text WrapMacro(Run& run, Text text, const WrapRule& rule);
Text WrapGroups(Run& run, Text text, const WrapRule& rule);
Text ExtractSections(Run& run, Text text);
Text ConvertEntry(Run& run, Text text);

}  // namespace quillmark::reference
