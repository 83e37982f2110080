// The reading phase: splits the bibliography into entries at its \bibitem
// lines, converts them and stores them, with their sections, in the table.
//
// The conversion functions only return what they found; this stage (and the
// writer, for section titles) records it: sections into the table with a
// "GENERATED" console line each, captured authors and titles into slot
// CurBook, a link-target allowance that ran out as a console line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "classic/entry_chain.h"
#include "latex/latex_entry.h"
#include "input/line_reader.h"
#include "run/run_state.h"

namespace quillmark {

void ReadBibliography(Run& run, LineReader& input);

// Converts one entry text or section title into HTML the way the run's
// settings ask, and records what the conversion found. Every entry and
// section title of the page goes through here.
Text ConvertAndRecord(Run& run, Text text);

// Records sections taken out of a text, in their order, then the first
// section's title pickup.
void RecordSections(Run& run, SectionFindings&& found);

// Records everything else a conversion found (after its sections).
void RecordFindings(Run& run, EntryFindings&& found);

// ------------------------------------------------------------ the /latex reading

// Beside the input's own length, what the marks that citations show may
// take in all (real ones take a small part of the input).
inline constexpr std::size_t kCitedMarksAllowance = std::size_t{1} << 20;

// What the /latex reading keeps from the reading to the end of the page.
struct LatexReading {
  latex::Definitions definitions;  // from the bibliography's preamble
  latex::EntryOptions options;
  latex::CommandCounts unknown;       // the whole run's
  std::size_t expansion_stopped = 0;  // texts whose expansion allowance ran out
  // The schemes no link was made for, in the order first met.
  std::vector<latex::RefusedScheme> refused;
  std::unordered_map<std::string, std::size_t> refused_at;
  latex::Reader reader;
  // What each entry's mark shows, by slot, where the entry has a label; the
  // others show their number.
  std::vector<Text> marks;
  // What the citations' copies of the marks may take, all together: a
  // label of a hundred kilobytes cited ten thousand times would otherwise
  // make a page of a gigabyte.
  std::size_t cited_marks_left = SIZE_MAX;

  void SetMark(std::int32_t slot, Text mark);
  // The mark text of the entry in slot, whose number is given as text.
  std::string_view MarkOf(std::int32_t slot, std::string_view number) const;

  // Reads an entry text or section title, counting what it did not know.
  latex::EntryResult Read(std::string_view text);
  // The console lines for what the run did not translate.
  void Report(Console& console) const;
};

// The input decoded into UTF-8 (valid UTF-8 as it is, UTF-8 with a few
// damaged pieces with U+FFFD for each, anything else as Windows-1251), then
// split at its \bibitem lines; definitions come from the lines before the
// first. Entries and their sections are stored in page order, numbered 1, 2, ...
void ReadLatexBibliography(Run& run, LineReader& input, LatexReading& latex);

}  // namespace quillmark
