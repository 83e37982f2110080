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
#include "input/line_reader.h"
#include "run/run_state.h"

namespace quillmark {

void ReadBibliography(Run& run, LineReader& input);


}  // namespace quillmark
