// One entry through the rule chain and citation linking, on arbitrary bytes
// (the first byte picks the annotation mode and the page charset; see
// fuzz_input.h).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "charset.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string console;
  const auto text = quillmark::fuzzing::RunEntryInput(
      std::string_view(reinterpret_cast<const char*>(data), size), &console);
  // Citation linking removes every brace; one left over is a fault.
  if (text.find_first_of("{}") != std::string::npos) __builtin_trap();
  // In a UTF-8 page no rule cuts a character of a UTF-8 text in two.
  const std::string_view entry =
      std::string_view(reinterpret_cast<const char*>(data), size).substr(size > 0 ? 1 : 0);
  if (size > 0 && (data[0] & 2) != 0 && quillmark::charset::IsValidUtf8(entry) &&
      !quillmark::charset::IsValidUtf8(text)) {
    __builtin_trap();
  }
  return 0;
}
