// The command line: arguments into run settings, the banner, argument errors
// and the usage text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run/run_state.h"

namespace quillmark {

struct CommandLine {
  Settings settings;
  std::optional<int> exit_status;  // set when the run ends here (argument errors)
};

// args are the process arguments after the program name; program_path is the
// full path of the running program. Writes the banner and the argument
// errors to console. Opens no file but the input, whose first bytes tell
// whether it is a .bib where an option needs one.
CommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& program_path,
                             Console& console);

// The banner line, with the version in the user's number format.
std::string BannerLine();

}  // namespace quillmark
