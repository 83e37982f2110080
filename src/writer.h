// The writing phase: the template, the contents list, the section headings and
// the entries, in slot order.
#pragma once

#include <string>

#include "line_reader.h"
#include "run_state.h"

namespace quillmark {

// Appends the page (template lines, rows and the closing line) to page.
void WritePageBody(LineReader& tpl, std::string& page);

// The whole writing phase: writes the page to OutFileName, replacing the file
// only once the page is complete, then reports completion.
void WritePage();

}  // namespace quillmark
