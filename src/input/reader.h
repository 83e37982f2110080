// The reading phase: splits the bibliography into entries at its \bibitem
// lines, converts them and stores them, with their sections, in the table.
//
// The conversion functions only return what they found; this stage (and the
// writer, for section titles) records it: sections into the table with a
// "GENERATED" console line each, captured authors and titles into slot
// CurBook, a link-target allowance that ran out as a console line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "classic/entry_chain.h"
#include "input/line_reader.h"
#include "run/run_state.h"

namespace quillmark {

void ReadBibliography(Run& run, LineReader& input);

// Converts one entry text or section title into HTML the way the run's
// settings ask, and records what the conversion found. Every entry and
// section title of the page goes through here.
Text ConvertAndRecord(Run& run, Text text);

// Records sections taken out of a text, in their order, then the first
// section's title pickup.
void RecordSections(Run& run, SectionFindings&& found);

// Records everything else a conversion found (after its sections).
void RecordFindings(Run& run, EntryFindings&& found);

}  // namespace quillmark
