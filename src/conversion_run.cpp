/*
 * Runs one conversion, either between named files with an exit status or in memory with the page
 * and console text returned. Both paths reset the shared run state, parse the arguments into it,
 * read the bibliography, then write the page. That order matters, since the steps pass their
 * results through this state.
 */
#include "conversion_run.h"

#include <cstdio>

#include "command_line.h"
#include "line_reader.h"
#include "reader.h"
#include "run_state.h"
#include "writer.h"

namespace quillmark {

namespace {

// In debug mode the run waits for a line on standard input before it ends;
// an input at its end does not block.
void WaitForEnter() {
  std::fflush(stdout);
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
  }
}

}  // namespace

int RunQuillmark(const std::vector<std::string>& args, const std::string& program_path) {
  ResetRunState();
  try {
    // Tests for presence, not value: a missing output name yields status 0, which still ends the
    // run.
    if (const auto status = ParseCommandLine(args, program_path)) {
      std::fflush(stdout);
      return *status;
    }
    LineReader input = LineReader::Open(InFileName, "input file");
    ReadBibliography(input);
    WritePage();
    // "/debug /silent" clears Debug and skips the wait; "/silent /debug" leaves it set.
    if (Debug) WaitForEnter();
  } catch (const FileError& error) {
    // Flushed first so buffered console text precedes the error message.
    std::fflush(stdout);
    std::fprintf(stderr, "quillmark: %s\r\n", error.what());
    return 1;
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "quillmark: %s\r\n", error.what());
    return 1;
  }
  std::fflush(stdout);
  return 0;
}

MemoryRun ConvertInMemory(std::string_view input, std::string_view tpl,
                          const std::vector<std::string>& options) {
  ResetRunState();
  MemoryRun run;
  ConsoleCapture = &run.console;
  // Placeholder names fill the two positional slots, so the caller's options start at the third,
  // where option parsing begins.
  std::vector<std::string> args = {"in.bbl", "out.htm"};
  args.insert(args.end(), options.begin(), options.end());
  if (!ParseCommandLine(args, "quillmark")) {
    LineReader in(input);
    ReadBibliography(in);
    LineReader head(tpl);
    WritePageBody(head, run.page);
    ConsoleLine("--Work complete. Good luck!");
  }
  ConsoleCapture = nullptr;
  return run;
}

}  // namespace quillmark
