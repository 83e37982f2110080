// The slow, obvious versions of the text conversion functions, kept as the
// reference that the fast ones are compared with. Each is written the way the
// rules read: positions counted from 1, cut pieces clamped, a rescan from the
// start after every replacement, one level of recursion per "{". They share
// the run state (table, CurBook, console) with the production code, so their
// side effects can be compared too.
#pragma once

#include <cstdint>
#include <string_view>

#include "run_state.h"

namespace quillmark::reference {

// Text pieces with the clamping rules the conversion code is written in.
// Positions count from 1; 0 means "not found".
using Position = std::int64_t;
Position Len(std::string_view text);
Position Pos(std::string_view needle, std::string_view text);
Text Copy(std::string_view text, Position start, Position length);
Text From(std::string_view text, Position start);
Text Trim(std::string_view text);

Text ReplaceAll(Text text, std::string_view old, std::string_view replacement);
Text WrapMacro(Text text, std::string_view macro, std::string_view open, std::string_view close);
Text WrapGroups(Text text, std::string_view macro, std::string_view open, std::string_view close);
Text ExtractSections(Text text);
Text ConvertEntry(Text text);

}  // namespace quillmark::reference
