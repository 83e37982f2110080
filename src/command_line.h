// The command line: arguments into run settings, the banner, argument errors
// and the usage text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run_state.h"

namespace quillmark {

// args are the process arguments after the program name; program_path is the
// full path of the running program. Returns the exit status when the run ends
// here (argument errors), nothing when it goes on. Does not open any file.
std::optional<int> ParseCommandLine(const std::vector<std::string>& args, const std::string& program_path);

// Reports a bad or missing argument (index counted from 1 over the non-empty
// arguments). Returns the exit status when the run ends (index 1 or 2).
std::optional<int> ParamError(const std::vector<std::string>& args, std::size_t index);

// The banner line, with the version in the user's number format.
std::string BannerLine();

}  // namespace quillmark
