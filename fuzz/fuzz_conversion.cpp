// The whole conversion, reading to writing, on arbitrary bytes (the first
// byte picks the options; see fuzz_input.h).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quillmark::fuzzing::kClosingLine;
  const auto run =
      quillmark::fuzzing::RunConversionInput(std::string_view(reinterpret_cast<const char*>(data), size));
  // Every page ends with the closing line; anything else is a run that
  // stopped half-way without saying so.
  const std::string_view page = run.page;
  if (page.size() < kClosingLine.size() || page.substr(page.size() - kClosingLine.size()) != kClosingLine) {
    __builtin_trap();
  }
  return 0;
}
