// The whole conversion, reading to writing, on arbitrary bytes (the first
// byte picks the options; see fuzz_input.h).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "charset.h"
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
  // A UTF-8 page holds nothing but UTF-8: the input is decoded or repaired,
  // and no rule cuts a character in two.
  if (size > 0 && (data[0] & 16) != 0 && !quillmark::charset::IsValidUtf8(page)) __builtin_trap();
  return 0;
}
