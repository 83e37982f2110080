// The reading phase: splits the bibliography into entries at its \bibitem
// lines, converts them and stores them, with their sections, in the table.
//
// The conversion functions only return what they found; this stage records
// it through ConvertAndRecord (entry_chain.h), as the writer does for
// section titles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "classic/entry_chain.h"
#include "latex/latex_reading.h"
#include "input/line_reader.h"
#include "run/run_state.h"

namespace quillmark {

void ReadBibliography(Run& run, LineReader& input);

// ------------------------------------------------------------ the /latex reading

// The input decoded into UTF-8 (valid UTF-8 as it is, UTF-8 with a few
// damaged pieces with U+FFFD for each, anything else as Windows-1251), then
// split at its \bibitem lines; definitions come from the lines before the
// first. Entries and their sections are stored in page order, numbered 1, 2, ...
void ReadLatexBibliography(Run& run, LineReader& input, LatexReading& latex);

}  // namespace quillmark
