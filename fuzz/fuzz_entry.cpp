// One entry through the rule chain or the LaTeX reading, and citation
// linking, on arbitrary bytes (the first byte picks the mode, the page
// charset and whether annotations are hidden; see fuzz_input.h).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string console;
  const auto text = quillmark::fuzzing::RunEntryInput(bytes, &console);
  if (!quillmark::fuzzing::EntryFault(bytes, text).empty()) __builtin_trap();
  return 0;
}
