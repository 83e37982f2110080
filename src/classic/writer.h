// The writing phase: the template, the contents list, the section headings and
// the entries, in slot order.
#pragma once

#include <string>
#include <string_view>

#include "input/line_reader.h"
#include "page/page_output.h"
#include "run/run_state.h"

namespace quillmark {

// Links the citations of a text (its last conversion) and reports every key
// that is not in the table. Every entry and section title of the page goes
// through here.
Text LinkCitations(Run& run, Text text);

// The whole writing phase: the template, the rows and the closing line go to
// the target, then completion is reported on the console.
void WritePage(Run& run, const PageTarget& target);

}  // namespace quillmark
