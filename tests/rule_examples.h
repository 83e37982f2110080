// Worked examples of the text conversion rules: each runs against both the
// production functions and the naive reference models, and checks the result,
// the console lines, CurBook and the table slots the example names.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "recorded_rules.h"
#include "reference/naive_text_rules.h"
#include "reference/outcome.h"
#include "classic/text_rules.h"

namespace quillmark::testing::examples {

using quillmark::Text;

struct TextRules {
  const char* name;
  decltype(&quillmark::reference::ReplaceAll) replace_all;
  decltype(&quillmark::reference::WrapMacro) wrap_macro;
  decltype(&quillmark::reference::WrapGroups) wrap_groups;
  decltype(&quillmark::reference::ExtractSections) extract_sections;
  decltype(&quillmark::reference::ConvertEntry) convert_entry;
};

inline const TextRules kBoth[] = {
    {"reference", &quillmark::reference::ReplaceAll, &quillmark::reference::WrapMacro,
     &quillmark::reference::WrapGroups, &quillmark::reference::ExtractSections,
     &quillmark::reference::ConvertEntry},
    {"production", &quillmark::recorded::ReplaceAll, &quillmark::recorded::WrapMacro,
     &quillmark::recorded::WrapGroups, &quillmark::recorded::ExtractSections,
     &quillmark::recorded::ConvertEntry},
};

// The fragments of the entry rule chain.
inline const Text kAuthorOpen =
    "\n\t<div class=\"bibtitle\"><a name=\"&Index;\" class=\"int\">[&Index;]</a> <i>";
inline const Text kAuthorClose = "</i>\n\t<br>\n";
inline const Text kTitleOpen = "\t<b>";
inline const Text kTitleClose = "</b>";
inline const Text kUrlOpen = "\n\t</div>\n\t<div class=\"biburl\"><a class=\"ext\" href=\"";
inline const Text kUrlClose = "</a></div>\n";
inline const Text kNestedUrlLine =
    "[102:0] Error: Web addresses nested too deeply; link targets left empty.\r\n";

// What a call must give. cur_book -1 leaves CurBook unchecked.
struct Expect {
  Text result;
  std::string console = {};
  std::int32_t cur_book = -1;
  std::vector<SlotIs> slots = {};
};

inline void StartAtSlot1(quillmark::Run& run) { run.table.StartReading(); }

inline void ExpectOutcome(const Outcome& got, const Expect& want) {
  EXPECT_EQ(Show(got.result), Show(want.result));
  EXPECT_EQ(Show(got.console), Show(want.console));
  if (want.cur_book >= 0) {
    EXPECT_EQ(got.cur_book, want.cur_book);
  }
  for (const SlotIs& slot : want.slots) {
    EXPECT_EQ(Show(FieldOf(got, slot.slot, slot.field)), Show(slot.value))
        << "slot " << slot.slot << " field " << static_cast<int>(slot.field);
  }
}

// Runs call on both implementations, checks each against want and the two
// against each other (so side effects the example does not name agree too).
template <typename Call>
void ExpectBoth(const Prepare& setup, const Call& call, const Expect& want,
                const quillmark::Settings& settings = {}) {
  std::vector<Outcome> outcomes;
  for (const TextRules& rules : kBoth) {
    SCOPED_TRACE(rules.name);
    outcomes.push_back(RunFresh(
        setup, [&](quillmark::Run& run) { return call(rules, run); }, settings));
    ExpectOutcome(outcomes.back(), want);
  }
  EXPECT_EQ(Differences(outcomes[0], outcomes[1]), "");
}

}  // namespace quillmark::testing::examples
