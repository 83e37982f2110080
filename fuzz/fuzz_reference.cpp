// The entry rule chain and citation linking against the naive reference
// models of tests/reference/, on arbitrary bytes (the first byte picks the
// annotation mode and the page charset; see fuzz_input.h): the page text, the console lines and
// the table must come out the same. The models rescan after every
// replacement and recurse once per "{", so longer inputs, and inputs with
// more "{", are passed over.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "reference/naive_citations.h"
#include "reference/naive_text_rules.h"

namespace {

constexpr std::size_t kMaxBytes = 4096;
constexpr std::size_t kMaxOpenBraces = 64;

struct Result {
  std::string text;
  std::string console;
  std::string table;
};

// Every field of the slots a conversion can touch, CurBook and two beyond.
std::string Describe(const quillmark::BookTable& table) {
  std::string out = std::to_string(table.CurBook());
  for (std::int32_t slot = 1; slot <= table.CurBook() + 2; ++slot) {
    const quillmark::RBook& book = table[slot];
    for (const std::string_view field : {book.Key, book.Html, book.Anchor, book.Title}) {
      out += '|';
      out += std::to_string(field.size());
      out += ':';
      out += field;
    }
    out += '|' + std::to_string(book.Number);
  }
  return out;
}

template <typename Convert>
Result RunOne(const quillmark::Settings& settings, std::string_view text, Convert convert) {
  Result result;
  quillmark::Run run(settings, quillmark::Console(&result.console));
  quillmark::fuzzing::FillEntryTable(run.table);
  result.text = convert(run, quillmark::Text(text));
  result.table = Describe(run.table);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.empty() || bytes.size() > kMaxBytes + 1) return 0;
  const std::string_view text = bytes.substr(1);
  if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '{')) > kMaxOpenBraces) return 0;
  quillmark::Settings settings;
  settings.ExcAnno = (static_cast<std::uint8_t>(bytes[0]) & 1) != 0;
  settings.Utf8 = (static_cast<std::uint8_t>(bytes[0]) & 2) != 0;

  const Result fast = RunOne(settings, text, [](quillmark::Run& run, quillmark::Text entry) {
    return quillmark::LinkCitations(run, quillmark::ConvertAndRecord(run, std::move(entry)));
  });
  const Result slow = RunOne(settings, text, [](quillmark::Run& run, quillmark::Text entry) {
    return quillmark::reference::ResolveCitations(run,
                                                  quillmark::reference::ConvertEntry(run, std::move(entry)));
  });
  if (fast.text != slow.text || fast.console != slow.console || fast.table != slow.table) __builtin_trap();
  return 0;
}
