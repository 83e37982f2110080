// How a fuzzer's bytes become a run, shared by the fuzz targets and by the
// regression test that replays their findings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "citations.h"
#include "conversion_run.h"
#include "run_state.h"
#include "text_rules.h"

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
inline void FillEntryTable() {
  ResetRunState();
  StartReading();
  NumberNextEntry();
  StoreEntry("a", "first");
  RegisterSection("s1", "Section");
  NumberNextEntry();
  StoreEntry("b", "second");
  NumberNextEntry();
  StoreEntry("", "empty key");
  NumberNextEntry();
  StoreEntry("key3", "third");
}

// One entry text through the rule chain and citation linking: the first byte
// chooses whether annotations are hidden; the rest is the entry text.
// Console lines go to *console.
inline Text RunEntryInput(std::string_view bytes, std::string* console) {
  std::uint8_t flags = 0;
  if (!bytes.empty()) {
    flags = static_cast<std::uint8_t>(bytes[0]);
    bytes.remove_prefix(1);
  }
  FillEntryTable();
  ConsoleCapture = console;
  ExcAnno = (flags & 1) != 0;
  Text text = ConvertEntry(Text(bytes));
  text = ResolveCitations(std::move(text));
  ConsoleCapture = nullptr;
  return text;
}

}  // namespace quillmark::fuzzing
