// The check mode of the sanitizer build (QUILLMARK_CHECKS, set when the
// build has sanitizers): the fast paths verify themselves against the
// general code as they run, and a disagreement ends the program at once.
// In every other build the checks compile to nothing.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quillmark {

#ifdef QUILLMARK_CHECKS
inline constexpr bool kCheckMode = true;
#else
inline constexpr bool kCheckMode = false;
#endif

[[noreturn]] inline void CheckFailed(std::string_view what) {
  std::fprintf(stderr, "quillmark check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace quillmark
