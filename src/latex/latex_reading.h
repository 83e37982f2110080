// What the /latex reading keeps from the reading to the end of the page
// (its functions are the reading's, input/reader.cpp): the writer needs it,
// and no more of the reading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "latex/latex_entry.h"
#include "run/run_state.h"

namespace quillmark {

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

}  // namespace quillmark
