// The whole conversion, reading to writing, on arbitrary bytes (the first
// byte picks the options; see fuzz_input.h).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto run = quillmark::fuzzing::RunConversionInput(bytes);
  if (!quillmark::fuzzing::ConversionFault(bytes, run).empty()) __builtin_trap();
  return 0;
}
