// The /latex reading of a whole bibliography: the input decoded into UTF-8,
// split at its \bibitem lines, each entry, mark and section title read into
// the model. The reading writes the console lines of the reading itself
// (each preamble line, each section found, the /debug dump of each entry);
// what it did not translate is reported once the page is written.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "input/line_reader.h"
#include "latex/latex_entry.h"
#include "model/bibliography.h"

namespace quillmark {

struct Run;
class Console;

// What the run did not translate: unknown commands in the order first met,
// with their counts, the texts whose expansion allowance ran out, and the
// schemes no link was made for.
class Untranslated {
 public:
  void Add(latex::EntryResult& read);
  // The counts that a reading adds its unknown commands to as it goes.
  latex::CommandCounts& UnknownCommands() { return unknown_; }
  void Report(Console& console) const;

 private:
  latex::CommandCounts unknown_;
  std::size_t expansion_stopped_ = 0;
  std::vector<latex::RefusedScheme> refused_;
  std::unordered_map<std::string, std::size_t> refused_at_;
};

struct LatexBibliography {
  model::Bibliography bibliography;
  Untranslated untranslated;
};

// Entries are read in page order and numbered 1, 2, ... by their place;
// with /annonly an entry without an annotation or a section is left out.
// Definitions come from the lines before the first \bibitem.
LatexBibliography ReadLatexBibliography(Run& run, LineReader& input);

}  // namespace quillmark
