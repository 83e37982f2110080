// The reading phase: splits the bibliography into entries at its \bibitem
// lines, converts them and stores them, with their sections, in the table.
#pragma once

#include "line_reader.h"
#include "run_state.h"

namespace quillmark {

// The reader's working texts.
extern Text Line;
extern Text Header;
extern Text Body;
extern Text CurKey;

void ReadBibliography(LineReader& input);

}  // namespace quillmark
