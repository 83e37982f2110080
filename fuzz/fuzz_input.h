// How a fuzzer's bytes become a run, shared by the fuzz targets and by the
// regression test that replays their findings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "conversion_run.h"
#include "reader.h"
#include "run_state.h"
#include "writer.h"

namespace quillmark::fuzzing {

// A small fixed template: copying it is plain line reading, which the
// bibliography already exercises.
inline constexpr std::string_view kTemplate = "<html>\r\n<body>\n<table>";

// The line every page ends with.
inline constexpr std::string_view kClosingLine = "</html>   \t\r\n";

// Whole conversion: the first byte picks the options, one bit each, so every
// combination meets every input; the rest is the bibliography.
inline MemoryRun RunConversionInput(std::string_view bytes) {
  std::vector<std::string> options;
  std::uint8_t flags = 0;
  if (!bytes.empty()) {
    flags = static_cast<std::uint8_t>(bytes[0]);
    bytes.remove_prefix(1);
  }
  if (flags & 1) options.emplace_back("/annonly");
  if (flags & 2) options.emplace_back("/excanno");
  // The in-memory run never waits for Enter, so diagnostic mode is safe.
  if (flags & 4) options.emplace_back("/debug");
  if (flags & 8) options.emplace_back("/silent");
  return ConvertInMemory(bytes, kTemplate, options);
}

// A table with a few entries and a section, so that citations find keys
// (first, last, the empty key, the section marker) as well as miss them.
inline void FillEntryTable(BookTable& table) {
  table.StartReading();
  table.NumberNextEntry();
  table.StoreEntry("a", "first");
  table.RegisterSection("s1", "Section");
  table.NumberNextEntry();
  table.StoreEntry("b", "second");
  table.NumberNextEntry();
  table.StoreEntry("", "empty key");
  table.NumberNextEntry();
  table.StoreEntry("key3", "third");
}

// One entry text through the rule chain and citation linking, as the
// program converts and writes an entry: the first byte chooses whether
// annotations are hidden; the rest is the entry text. Console lines go to
// *console.
inline Text RunEntryInput(std::string_view bytes, std::string* console) {
  std::uint8_t flags = 0;
  if (!bytes.empty()) {
    flags = static_cast<std::uint8_t>(bytes[0]);
    bytes.remove_prefix(1);
  }
  Settings settings;
  settings.ExcAnno = (flags & 1) != 0;
  Run run(settings, Console(console));
  FillEntryTable(run.table);
  return LinkCitations(run, ConvertAndRecord(run, Text(bytes)));
}

}  // namespace quillmark::fuzzing
