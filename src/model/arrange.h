// The publication page's arrangement of a bibliography: its entries grouped
// by a field of the .bib (the groups become its sections), ordered by date
// within a group, and numbered in the order the page shows them. A
// transform of the model, between the reading and the renderers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/bibliography.h"

namespace quillmark::model {

// The language most of the entries' letters are written in: Russian where
// Cyrillic letters outnumber Latin ones.
Language MajorityLanguage(const Bibliography& bibliography);

struct Arrangement {
  // The field whose values group the entries: "year", "type", "keywords"
  // (split at "," and ";", an entry under each of its keywords) or any
  // other field (its whole value); empty: the bibliography's own sections.
  std::string group;
  enum class Order : std::uint8_t { Style, Newest, Oldest };
  Order order = Order::Style;
  bool reverse_numbers = false;
  Language language = Language::English;
};

// A field value (LaTeX) as a group heading shows it.
using HeadingReader = std::function<Inline(std::string_view latex)>;

// Rearranges the bibliography in place. Entries without a label are
// numbered in page order (counting down with reverse_numbers); an entry
// under several groups keeps one number, and its later appearances are
// flagged as repeats.
void Arrange(Bibliography& bibliography, const Arrangement& arrangement, const HeadingReader& read);

// A date as far as the fields give it: year (-1 without one), month 1 to 12
// (0 without one).
struct Date {
  int year = -1;
  int month = 0;
};
Date DateOf(const Entry& entry);
// A month as BibTeX writes one (jan, or a macro expanded: January), as an
// English name or abbreviation, or as a number; 0 where it is none.
int MonthOf(std::string_view month);

// Text with its ASCII and Cyrillic capitals as small letters; other bytes
// as they are, so comparing folded texts orders by code point.
std::string FoldCase(std::string_view text);

// The heading of a type group, and of the group of entries without a value.
std::string_view TypeHeading(std::size_t category, Language language);
std::size_t TypeCategory(std::string_view type);
std::string_view NoValueHeading(std::string_view field, Language language);

}  // namespace quillmark::model
