// The .bib reading: any bytes, as UTF-8 or decoded from the charset they
// seem to be in, through the btparse wrapper. The library itself runs in a
// reader process of its own, whose deaths the wrapper must survive.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bib/bib_database.h"
#include "input/charset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  using namespace quillmark::bib;
  const std::string text = quillmark::charset::ToUtf8(bytes, quillmark::charset::Decide(bytes));
  const Database database = ReadDatabase({Source{"fuzz.bib", text}});
  for (const Entry& entry : database.entries) FieldsFor(database, entry.key);
  return 0;
}
