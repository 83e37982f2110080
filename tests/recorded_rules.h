// The production text rules in the shape of the reference models: each takes
// the run, calls the pure function and records what it found the way the
// reading and writing stages do, so that the two can be compared on the
// same run state.
#pragma once

#include <string_view>

#include "classic/citations.h"
#include "classic/entry_chain.h"
#include "input/reader.h"
#include "run/run_state.h"
#include "classic/text_rules.h"
#include "classic/writer.h"

namespace quillmark::recorded {

inline Text ReplaceAll(Text text, std::string_view old, std::string_view replacement) {
  SpareBuffers spares;
  return quillmark::ReplaceAll(std::move(text), old, replacement, spares);
}

// A wrap's findings recorded as the chain records them.
inline Text Recorded(Run& run, const WrapRule& rule, Wrapped wrapped) {
  EntryFindings found;
  if (rule.capture == Capture::kAuthor) found.author = std::move(wrapped.found.capture);
  if (rule.capture == Capture::kTitle) found.title = std::move(wrapped.found.capture);
  found.link_targets_cut = wrapped.found.link_targets_cut;
  RecordFindings(run, std::move(found));
  return std::move(wrapped.text);
}

inline Text WrapMacro(Run& run, Text text, const WrapRule& rule) {
  return Recorded(run, rule, quillmark::WrapMacro(std::move(text), rule, run.scratch));
}

inline Text WrapGroups(Run& run, Text text, const WrapRule& rule) {
  return Recorded(run, rule, quillmark::WrapGroups(std::move(text), rule, run.scratch));
}

inline Text ExtractSections(Run& run, Text text) {
  SectionFindings found;
  text = quillmark::ExtractSections(std::move(text), found, run.scratch.spares, run.settings.Page());
  RecordSections(run, std::move(found));
  return text;
}

inline Text ConvertEntry(Run& run, Text text) { return ConvertAndRecord(run, std::move(text)); }

inline Text ResolveCitations(Run& run, Text text) { return LinkCitations(run, std::move(text)); }

}  // namespace quillmark::recorded

namespace quillmark::testing {

// A wrap rule with these fragments and the effects that the chain's row for
// the macro has (none for a macro the chain does not wrap).
inline WrapRule RuleFor(std::string_view macro, std::string_view open, std::string_view close) {
  WrapRule rule{macro, open, close};
  for (const EntryRule& row : kEntryRules) {
    if (row.kind == RuleKind::kWrap && row.pattern == macro) {
      rule.link_target = row.link_target;
      rule.capture = row.capture;
    }
  }
  return rule;
}

}  // namespace quillmark::testing
