/*
 * Builds small bibliographies, runs Arrange on them and compares a one-line picture of the result:
 * headings, keys, numbers and repeats. Arrange changes the bibliography in place and gets Heading
 * as the function that turns a heading's text into inline content. The remaining tests check what
 * it sorts by: months, years and case folding.
 */
#include "model/arrange.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmark::model {
namespace {

Entry Make(std::string_view key, std::vector<std::pair<std::string, std::string>> fields,
           std::string type = "article") {
  Entry entry;
  entry.key = key;
  entry.Bib().type = std::move(type);
  entry.Bib().fields = std::move(fields);
  return entry;
}

// Without this, Arrange would have no way to make titles; it adds the text as a single text event.
Inline Heading(std::string_view text) {
  Inline title;
  title.Add(Ev::Text, 0, text);
  return title;
}

// "heading: key number, key number | heading: ..." of an arranged page.
std::string Layout(const Bibliography& b) {
  // The index next moves through the sections once, alongside the entries. The inner loop prints
  // every heading that starts at or before entry i, so sections sharing a start all appear.
  // Entries before the first section come after a bare space, as in " x1 | S: z2 y3".
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < b.entries.size(); ++i) {
    for (; next < b.sections.size() && b.sections[next].first_entry <= i; ++next)
      out += (out.empty() ? "" : " | ") + PlainText(b.View(b.sections[next].title)) + ":";
    out += " " + std::string(b.entries[i].key) + std::to_string(b.entries[i].number) + (b.entries[i].repeat ? "r" : "");
  }
  return out;
}

// The entries differ on purpose: b has its year in braces and "tex" in lower case, c has no year,
// and e has only a date, from which its year must be taken.
Bibliography Sample() {
  Bibliography b;
  b.entries.push_back(Make("a", {{"year", "1981"}, {"month", "nov"}, {"keywords", "TeX; fonts"}}));
  b.entries.push_back(Make("b", {{"year", "{1984}"}, {"keywords", "tex"}}, "book"));
  b.entries.push_back(Make("c", {{"keywords", "Шрифты, fonts"}}, "inproceedings"));
  b.entries.push_back(Make("d", {{"year", "1981"}, {"month", "3"}}, "phdthesis"));
  b.entries.push_back(Make("e", {{"date", "1984-02-01"}}, "incollection"));
  return b;
}

TEST(Arrange, GroupsOrdersAndNumbers) {
  struct Case {
    std::string group;
    Arrangement::Order order;
    bool reverse;
    Language language;
    std::string layout;
  };
  using O = Arrangement::Order;
  // Under Newest, e (February) precedes b, which has no month and so counts as earlier. Under
  // Oldest the entries turn round within each year, but 1984 still precedes 1981. Reversed numbers
  // count down from 5 in page order. A repeated entry keeps its first number and uses up no new
  // one: "fonts: a1 c2 | TeX: a1r b3".
  const std::vector<Case> cases = {
      {"year", O::Style, false, Language::English, "1984: b1 e2 | 1981: a3 d4 | No year: c5"},
      {"year", O::Newest, false, Language::English, "1984: e1 b2 | 1981: a3 d4 | No year: c5"},
      {"year", O::Oldest, true, Language::Russian, "1984: b5 e4 | 1981: d3 a2 | Без года: c1"},
      {"type", O::Style, false, Language::English,
       "Journal articles: a1 | Books: b2 | Chapters: e3 | Conference papers: c4 | Theses: d5"},
      {"type", O::Style, false, Language::Russian,
       "Статьи в журналах: a1 | Книги: b2 | Главы книг: e3 | Доклады на конференциях: c4 | Диссертации: d5"},
      // Keywords: without case, Latin before Cyrillic, an entry under each.
      {"keywords", O::Style, false, Language::English, "fonts: a1 c2 | TeX: a1r b3 | Шрифты: c2r | Other: d4 e5"},
      {"keywords", O::Newest, false, Language::English, "fonts: a1 c2 | TeX: b3 a1r | Шрифты: c2r | Other: e4 d5"},
      {"month", O::Style, false, Language::English, "3: d1 | nov: a2 | Other: b3 c4 e5"},
      // No group: the style's order and sections stand, only numbers change.
      {"", O::Style, true, Language::English, " a5 b4 c3 d2 e1"},
  };
  // Each case starts from a fresh sample, since the previous arrangement has already reordered and
  // numbered its own.
  for (const Case& c : cases) {
    Bibliography b = Sample();
    Arrangement arrangement;
    arrangement.group = c.group;
    arrangement.order = c.order;
    arrangement.reverse_numbers = c.reverse;
    arrangement.language = c.language;
    Arrange(b, arrangement, Heading);
    EXPECT_EQ(Layout(b), c.layout) << c.group;
    // Citations find the first appearance.
    EXPECT_FALSE(b.entries[b.Find("a")].repeat);
  }
}

// Sorting must not cross a section's border: x from 1990 stays in front, although z is newer, and
// only y and z change places. The section still begins at index 1.
TEST(Arrange, OrderWithinTheBibliographysSections) {
  Bibliography b;
  b.entries.push_back(Make("x", {{"year", "1990"}}));
  b.AddSection().title = b.Keep(Heading("S"));
  b.entries.push_back(Make("y", {{"year", "1980"}}));
  b.entries.back().section = 0;
  b.entries.push_back(Make("z", {{"year", "1995"}}));
  b.entries.back().section = 0;
  Arrangement arrangement;
  arrangement.order = Arrangement::Order::Newest;
  Arrange(b, arrangement, Heading);
  EXPECT_EQ(Layout(b), " x1 | S: z2 y3");
  EXPECT_EQ(b.sections[0].first_entry, 1u);
}

// What the bibliography says of itself (its citation style, the language it
// names) is not the arrangement's to change.
TEST(Arrange, KeepsWhatTheBibliographySaysOfItself) {
  Bibliography b = Sample();
  b.citation_style = CitationStyle::Natbib;
  b.named_language = "russian";
  Arrangement arrangement;
  arrangement.group = "year";
  Arrange(b, arrangement, Heading);
  EXPECT_EQ(b.citation_style, CitationStyle::Natbib);
  EXPECT_EQ(b.named_language, "russian");
}

TEST(Arrange, Dates) {
  // Zero means no month, and it covers numbers past 12 as well as unknown words. Spaces around the
  // text and a closing period are ignored.
  const std::vector<std::pair<std::string, int>> months = {
      {"jan", 1}, {"February", 2}, {" 12 ", 12}, {"Sept.", 9}, {"13", 0}, {"", 0}, {"winter", 0}};
  for (const auto& [text, month] : months) EXPECT_EQ(MonthOf(text), month) << text;
  // A year of -1 means none was found. Five digits are not cut down to four, while a range gives
  // its first year.
  EXPECT_EQ(DateOf(Make("k", {{"year", "to appear"}})).year, -1);
  EXPECT_EQ(DateOf(Make("k", {{"year", "12345"}})).year, -1);
  EXPECT_EQ(DateOf(Make("k", {{"year", "1999/2000"}})).year, 1999);
}

TEST(Arrange, FoldCase) {
  // "Ѐ" and "Ё" lie outside the main run of Cyrillic capitals and are a different distance from
  // their small letters, so both are tried. Latin sorts before Cyrillic because its UTF-8 bytes
  // are smaller.
  EXPECT_EQ(FoldCase("TeX Ёж ЯЩИК Ѐ"), "tex ёж ящик ѐ");
  EXPECT_LT(FoldCase("Zebra"), FoldCase("Ёж"));
  EXPECT_LT(FoldCase("zebra"), FoldCase("Азбука"));
}

}  // namespace
}  // namespace quillmark::model
