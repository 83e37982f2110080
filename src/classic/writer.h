// The writing phase: the template, the contents list, the section headings and
// the entries, in slot order.
#pragma once

#include <string>
#include <string_view>

#include "input/line_reader.h"
#include "run/run_state.h"

namespace quillmark {

// Where the page goes: the output file named in the settings, which appears
// only once the page is complete (template read from the file the settings
// name), or the end of a text in memory (template bytes given).
struct PageTarget {
  std::string* memory = nullptr;
  std::string_view memory_template;
};

// Links the citations of a text (its last conversion) and reports every key
// that is not in the table. Every entry and section title of the page goes
// through here.
Text LinkCitations(Run& run, Text text);

// The whole writing phase: the template, the rows and the closing line go to
// the target, then completion is reported on the console.
void WritePage(Run& run, const PageTarget& target);

struct LatexReading;

// LinkCitations for the /latex reading's texts.
Text LinkLatexCitations(Run& run, LatexReading& latex, Text text);

// The /latex reading's page: the template, then rows of well-formed HTML in
// the page's charset (Windows-1251, characters it lacks as numeric
// references), the closing of the table, body and page, then the console
// lines for what was not translated and the completion line.
void WriteLatexPage(Run& run, const PageTarget& target, LatexReading& latex);

}  // namespace quillmark
