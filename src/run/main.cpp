// quillmark: converts a LaTeX bibliography into one HTML page.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "run/conversion_run.h"

namespace {

// The full path of the running program, as the kernel knows it.
std::string ProgramPath(const char* argv0) {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return argv0 != nullptr ? argv0 : "";
  return path.string();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int status = quillmark::RunQuillmark(args, ProgramPath(argc > 0 ? argv[0] : nullptr));
  // The run has closed its files and flushed the console. Taking the table of
  // a whole bibliography apart text by text would only hand its memory back
  // to a process that is ending, so the process ends here.
  std::fflush(nullptr);
  std::_Exit(status);
}
