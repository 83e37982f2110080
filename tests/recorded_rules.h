// The production text rules in the shape of the reference models: each takes
// the run, calls the pure function and records what it found the way the
// reading and writing stages do, so that the two can be compared on the
// same run state.
#pragma once

#include <string_view>

#include "citations.h"
#include "reader.h"
#include "run_state.h"
#include "text_rules.h"
#include "writer.h"

namespace quillmark::recorded {

inline Text ReplaceAll(Text text, std::string_view old, std::string_view replacement) {
  SpareBuffers spares;
  return quillmark::ReplaceAll(std::move(text), old, replacement, spares);
}

// A wrap's capture belongs to the author or the title by its macro, as in
// the rule chain.
inline Text Recorded(Run& run, std::string_view macro, Wrapped wrapped) {
  EntryFindings found;
  if (macro == "\\BibAuthor") found.author = std::move(wrapped.found.capture);
  if (macro == "\\BibTitle") found.title = std::move(wrapped.found.capture);
  found.link_targets_cut = wrapped.found.link_targets_cut;
  RecordFindings(run, std::move(found));
  return std::move(wrapped.text);
}

inline Text WrapMacro(Run& run, Text text, std::string_view macro, std::string_view open,
                      std::string_view close) {
  return Recorded(run, macro, quillmark::WrapMacro(std::move(text), macro, open, close, run.scratch));
}

inline Text WrapGroups(Run& run, Text text, std::string_view macro, std::string_view open,
                       std::string_view close) {
  return Recorded(run, macro, quillmark::WrapGroups(std::move(text), macro, open, close, run.scratch));
}

inline Text ExtractSections(Run& run, Text text) {
  SectionFindings found;
  text = quillmark::ExtractSections(std::move(text), found, run.scratch.spares);
  RecordSections(run, std::move(found));
  return text;
}

inline Text ConvertEntry(Run& run, Text text) { return ConvertAndRecord(run, std::move(text)); }

inline Text ResolveCitations(Run& run, Text text) { return LinkCitations(run, std::move(text)); }

}  // namespace quillmark::recorded
