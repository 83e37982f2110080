// One conversion run from start-up to the end: command line, reading,
// writing. The program's main only hands its arguments over.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "input/line_reader.h"
#include "run/run_state.h"
#include "classic/writer.h"

namespace quillmark {

namespace bib {
struct Database;
}

// Runs the program with the process arguments (without the program name) and
// returns the exit status.
int RunQuillmark(const std::vector<std::string>& args, const std::string& program_path);

// The whole conversion in memory, for fuzzing and tests: input and template
// bytes in, page and console bytes out. Options are command-line words.
struct MemoryRun {
  std::string page;
  std::string console;
  std::string notes;  // what goes to standard error in a real run
};
MemoryRun ConvertInMemory(std::string_view input, std::string_view tpl,
                          const std::vector<std::string>& options);
// The same with a large bibliography shared among exactly this many threads.
MemoryRun ConvertInMemory(std::string_view input, std::string_view tpl, const std::vector<std::string>& options,
                          std::size_t threads);

// The conversion once the command line is read, the same for every caller:
// the reading phase, then the writing phase with its closing line.
// database, where given, holds the .bib entries whose type, fields and
// source the LaTeX reading's entries take, matched by key.
void Convert(Run& run, LineReader& input, const PageTarget& page, const bib::Database* database = nullptr);

}  // namespace quillmark
