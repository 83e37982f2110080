// The .bib reading: any bytes, as UTF-8 or decoded from the charset they
// seem to be in, through the btparse wrapper.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bib/bib_database.h"
#include "input/charset.h"

// btparse loses a few bytes in bt_postprocess_value on some entries (inside
// the library, out of reach of its callers); the leak checker leaves those.
extern "C" const char* __lsan_default_suppressions() { return "leak:bt_postprocess_value\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  using namespace quillmark::bib;
  const std::string text = quillmark::charset::ToUtf8(bytes, quillmark::charset::Decide(bytes));
  const Database database = ReadDatabase({Source{"fuzz.bib", text}});
  for (const Entry& entry : database.entries) FieldsFor(database, entry.key);
  return 0;
}
