// Runs one conversion function on a fresh run and records everything it can
// change: the result, the console lines it wrote, CurBook and the table slots
// around CurBook. Two outcomes can then be compared field by field.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/run_state.h"
#include "show_bytes.h"

namespace quillmark::testing {

// A slot's texts copied out of the table, which goes with its run.
struct SlotCopy {
  SlotCopy() = default;
  explicit SlotCopy(const RBook& book)
      : Key(book.Key), Number(book.Number), Html(book.Html), Anchor(book.Anchor), Title(book.Title) {}
  Text Key;
  std::int32_t Number = 0;
  Text Html;
  Text Anchor;
  Text Title;
};

struct Outcome {
  Text result;
  std::string console;
  std::int32_t cur_book = 0;
  std::vector<SlotCopy> slots;  // slots[0] is slot 1
};

// Fills the table before the call.
using Prepare = std::function<void(Run&)>;
using Call = std::function<Text(Run&)>;

// Runs call on a fresh run with the given settings, prepared by setup. The
// slots recorded run from 1 to a few beyond the larger of CurBook before and
// after, which covers the slot a section goes to (CurBook + 1) and the free
// ones past it.
inline Outcome RunFresh(const Prepare& setup, const Call& call, const Settings& settings = {},
                        std::int32_t extra_slots = 3) {
  Outcome outcome;
  Run run(settings, Console(&outcome.console));
  if (setup) setup(run);
  const std::int32_t before = run.table.CurBook();
  outcome.result = call(run);
  outcome.cur_book = run.table.CurBook();
  const std::int32_t last = std::max<std::int32_t>({before, outcome.cur_book, 1}) + extra_slots;
  for (std::int32_t slot = 1; slot <= last; ++slot) outcome.slots.emplace_back(run.table[slot]);
  return outcome;
}

// Empty when both outcomes agree; otherwise a readable list of differences.
inline std::string Differences(const Outcome& a, const Outcome& b) {
  std::string out;
  auto field = [&out](const std::string& what, std::string_view x, std::string_view y) {
    if (x != y) out += what + ":\n    " + Show(x) + "\n  vs " + Show(y) + "\n";
  };
  field("result", a.result, b.result);
  field("console", a.console, b.console);
  if (a.cur_book != b.cur_book) {
    out += "CurBook: " + std::to_string(a.cur_book) + " vs " + std::to_string(b.cur_book) + "\n";
  }
  const std::size_t n = std::max(a.slots.size(), b.slots.size());
  const SlotCopy free_slot;
  for (std::size_t i = 0; i < n; ++i) {
    const SlotCopy& x = i < a.slots.size() ? a.slots[i] : free_slot;
    const SlotCopy& y = i < b.slots.size() ? b.slots[i] : free_slot;
    const std::string slot = "slot " + std::to_string(i + 1) + " ";
    field(slot + "Key", x.Key, y.Key);
    field(slot + "Number", std::to_string(x.Number), std::to_string(y.Number));
    field(slot + "Html", x.Html, y.Html);
    field(slot + "Anchor", x.Anchor, y.Anchor);
    field(slot + "Title", x.Title, y.Title);
  }
  return out;
}

// Fills one slot of the table; for setups.
inline void Fill(Run& run, std::int32_t slot, Text key, std::int32_t number, Text anchor = {},
                 Text title = {}) {
  RBook book;
  book.Key = key;
  book.Number = number;
  book.Anchor = anchor;
  book.Title = title;
  run.table.Put(slot, book);
}

enum class Field { Key, Number, Html, Anchor, Title };

// One field of a recorded slot, as text (Number in decimal); a slot beyond
// the recorded ones reads as free.
inline std::string FieldOf(const Outcome& outcome, std::int32_t slot, Field field) {
  const SlotCopy free_slot;
  const auto index = static_cast<std::size_t>(slot - 1);
  const SlotCopy& book = slot >= 1 && index < outcome.slots.size() ? outcome.slots[index] : free_slot;
  switch (field) {
    case Field::Key: return book.Key;
    case Field::Number: return std::to_string(book.Number);
    case Field::Html: return book.Html;
    case Field::Anchor: return book.Anchor;
    case Field::Title: return book.Title;
  }
  return {};
}

// An expected value of one slot field.
struct SlotIs {
  std::int32_t slot;
  Field field;
  std::string value;
};

}  // namespace quillmark::testing
