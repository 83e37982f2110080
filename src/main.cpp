// quillmark: converts a LaTeX bibliography into one HTML page.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "conversion_run.h"

namespace {

std::string ProgramPath(const char* argv0) {
  // The full path of the running program, as the kernel knows it.
  std::string path(4096, '\0');
  for (;;) {
    const auto got = ::readlink("/proc/self/exe", path.data(), path.size());
    if (got < 0) return argv0 != nullptr ? argv0 : "";
    if (static_cast<std::size_t>(got) < path.size()) {
      path.resize(static_cast<std::size_t>(got));
      return path;
    }
    path.resize(path.size() * 2);
  }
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
