/*
 * Works out which group or section each entry belongs to, orders and numbers the entries, and
 * rebuilds the bibliography in that order. Arrange first takes a date from each entry with DateOf,
 * then forms groups that hold only indexes into the old entries, so one entry can stand in several
 * groups and nothing moves while keys and headings are being read. The last pass fills a new
 * Bibliography, which takes over the old one's text buffers before headings and entries are added,
 * and finally replaces the old one. FoldCase, TypeCategory and the heading functions supply the
 * group keys and titles.
 */
#include "model/arrange.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

#include "base/months.h"
#include "base/text_search.h"

namespace quillmark::model {

namespace {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first run of four digits, which is the year in "1981", "{1981}",
// "1981-05" or "to appear 1981".
int YearIn(std::string_view text) {
  // Only a run of exactly four digits counts. In "19810502" the start fails because a fifth digit
  // follows, and the later positions are skipped because a digit stands before them, so the answer
  // is -1.
  for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
    if (i > 0 && IsDigit(text[i - 1])) continue;
    if (IsDigit(text[i]) && IsDigit(text[i + 1]) && IsDigit(text[i + 2]) && IsDigit(text[i + 3]) &&
        (i + 4 == text.size() || !IsDigit(text[i + 4])))
      return (text[i] - '0') * 1000 + (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
  }
  return -1;
}

// The keywords of a field value, trimmed, each once.
std::vector<std::string_view> Keywords(std::string_view value) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  // The loop goes one step past the end, so the last piece is closed as if a separator followed:
  // "a; b" gives "a" and "b". Empty pieces are dropped, and the results are views into value.
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && value[i] != ',' && value[i] != ';') continue;
    const std::string_view piece = TrimSpace(value.substr(from, i - from));
    if (!piece.empty()) out.push_back(piece);
    from = i + 1;
  }
  return out;
}

struct Group {
  std::string sort_key;  // within its kind of grouping
  std::string label;
  Inline title;
  std::vector<std::size_t> entries;  // indexes into the old entries
};

// Sorts indexes into dates, not the entries. The sort is stable, so entries of equal date keep the
// order they had in the bibliography.
void SortByDate(std::vector<std::size_t>& indexes, const std::vector<Date>& dates, Arrangement::Order order) {
  if (order == Arrangement::Order::Style) return;
  const bool newest = order == Arrangement::Order::Newest;
  std::stable_sort(indexes.begin(), indexes.end(), [&](std::size_t a, std::size_t b) {
    const Date& x = dates[a];
    const Date& y = dates[b];
    // Entries without a year stand after the dated ones either way.
    if ((x.year < 0) != (y.year < 0)) return y.year < 0;
    if (x.year != y.year) return newest ? x.year > y.year : x.year < y.year;
    // A missing month is 0, so within its year such an entry comes last with Newest and first with
    // Oldest.
    return newest ? x.month > y.month : x.month < y.month;
  });
}

// Rows stand in the order of TypeCategory's results, columns are English then Russian. Row order
// is also page order, because Arrange sorts type groups by category number.
constexpr std::array<std::array<std::string_view, 2>, 7> kTypeHeadings = {{
    {"Journal articles", "Статьи в журналах"},
    {"Books", "Книги"},
    {"Chapters", "Главы книг"},
    {"Conference papers", "Доклады на конференциях"},
    {"Theses", "Диссертации"},
    {"Reports", "Отчёты"},
    {"Other", "Другое"},
}};

}  // namespace

// Works on UTF-8 bytes and keeps the length. Capitals from Р on change their lead byte too: Р is
// D0 A0 and becomes D1 80, so 0x20 is subtracted there, not added.
std::string FoldCase(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b < 0x80) {
      out[i] = AsciiLower(out[i]);
    } else if (b == 0xD0 && i + 1 < out.size()) {
      const auto c = static_cast<unsigned char>(out[i + 1]);
      if (c >= 0x80 && c <= 0x8F) {  // Ѐ..Џ -> ѐ..џ
        out[i] = static_cast<char>(0xD1);
        out[i + 1] = static_cast<char>(c + 0x10);
      } else if (c >= 0x90 && c <= 0x9F) {  // А..П -> а..п
        out[i + 1] = static_cast<char>(c + 0x20);
      } else if (c >= 0xA0 && c <= 0xAF) {  // Р..Я -> р..я
        out[i] = static_cast<char>(0xD1);
        out[i + 1] = static_cast<char>(c - 0x20);
      }
      // Steps over the second byte of the pair, changed or not, so that it is not examined as a
      // character of its own.
      ++i;
    }
  }
  return out;
}

int MonthOf(std::string_view month) {
  const std::string_view text = TrimSpace(month);
  if (!text.empty() && IsDigit(text[0])) {
    int n = 0;
    // Reads two digits at most: "5" and "05" both give 5, while "13" is out of range and gives 0.
    for (std::size_t i = 0; i < text.size() && i < 2 && IsDigit(text[i]); ++i) n = n * 10 + (text[i] - '0');
    return n >= 1 && n <= 12 ? n : 0;
  }
  // Names are matched by their first three letters without regard to case, so "Sept." and
  // "september" both give 9. Anything shorter cannot match.
  if (text.size() < 3) return 0;
  const std::string head = AsciiLowered(text.substr(0, 3));
  for (std::size_t m = 0; m < kMonthNames.size(); ++m)
    if (head == AsciiLowered(kMonthNames[m].substr(0, 3))) return static_cast<int>(m) + 1;
  return 0;
}

Date DateOf(const Entry& entry) {
  Date date;
  const std::string* year = entry.Field("year");
  const std::string* when = entry.Field("date");  // biblatex: 1981-05-02
  if (year != nullptr) date.year = YearIn(*year);
  // The date field is asked only where the year field is absent or holds no four-digit run.
  if (date.year < 0 && when != nullptr) date.year = YearIn(*when);
  if (const std::string* month = entry.Field("month")) {
    // A month field settles the matter even when it cannot be read: the month is then 0 and the
    // date field is not consulted.
    date.month = MonthOf(*month);
  } else if (when != nullptr && when->size() >= 7 && (*when)[4] == '-') {
    // In "1981-05-02" the two characters from index 5 are "05", hence month 5. The length test
    // above keeps both inside the text.
    date.month = MonthOf(std::string_view(*when).substr(5, 2));
  }
  return date;
}

// Results must stay between 0 and 9, since Arrange stores the category as a single digit character
// in its sort key.
std::size_t TypeCategory(std::string_view type) {
  const std::string t = FoldCase(type);
  if (t == "article") return 0;
  if (t == "book" || t == "booklet" || t == "proceedings") return 1;
  if (t == "inbook" || t == "incollection") return 2;
  if (t == "inproceedings" || t == "conference") return 3;
  if (t == "phdthesis" || t == "mastersthesis" || t == "thesis") return 4;
  if (t == "techreport" || t == "report") return 5;
  return 6;
}

std::string_view TypeHeading(std::size_t category, Language language) {
  return kTypeHeadings[std::min(category, kTypeHeadings.size() - 1)][language == Language::Russian ? 1 : 0];
}

std::string_view NoValueHeading(std::string_view field, Language language) {
  const bool ru = language == Language::Russian;
  if (field == "year") return ru ? "Без года" : "No year";
  return ru ? "Другое" : "Other";
}

// A tie, or a bibliography without letters, counts as English. Only entry contents are counted,
// not section titles.
Language MajorityLanguage(const Bibliography& bibliography) {
  std::size_t latin = 0;
  std::size_t cyrillic = 0;
  for (const Entry& entry : bibliography.entries) {
    const std::string_view text = bibliography.View(entry.content).text;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto b = static_cast<unsigned char>(text[i]);
      if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) ++latin;
      // D0 and D1 are the UTF-8 lead bytes of the common Cyrillic letters. Each pair counts as one
      // letter, so the two totals compare letters and not bytes.
      if ((b == 0xD0 || b == 0xD1) && i + 1 < text.size()) ++cyrillic, ++i;
    }
  }
  return cyrillic > latin ? Language::Russian : Language::English;
}

void Arrange(Bibliography& bibliography, const Arrangement& arrangement, const HeadingReader& read) {
  std::vector<Entry>& old = bibliography.entries;
  std::vector<Date> dates;
  dates.reserve(old.size());
  for (const Entry& entry : old) dates.push_back(DateOf(entry));

  std::vector<Group> groups;
  const std::string& field = arrangement.group;
  if (field.empty()) {
    // The sections stand; entries before the first one make a group of
    // their own, which no heading shows.
    std::size_t at = 0;
    // One round more than there are sections, so group g belongs to section g - 1. With sections
    // starting at 2 and 5 among 7 entries, the groups are 0-1, 2-4 and 5-6.
    for (std::size_t j = 0; j <= bibliography.sections.size(); ++j) {
      const std::size_t end = j < bibliography.sections.size() ? bibliography.sections[j].first_entry : old.size();
      Group& group = groups.emplace_back();
      for (; at < end && at < old.size(); ++at) group.entries.push_back(at);
    }
  } else {
    const bool by_year = field == "year";
    const bool by_type = field == "type";
    const bool split = field == "keywords";
    // Holds positions in groups, not pointers, because groups may move its elements as it grows.
    std::unordered_map<std::string, std::size_t> found;  // sort key -> group
    std::vector<std::size_t> without;
    for (std::size_t i = 0; i < old.size(); ++i) {
      const Entry& entry = old[i];
      std::vector<std::pair<std::string, std::string_view>> keys;  // sort key, value as written
      if (by_year) {
        if (dates[i].year >= 0) {
          // Newest first: the sort key counts down from the largest year.
          const std::string down = std::to_string(9999 - dates[i].year);
          // Padding to four digits makes text order agree with number order: 2024 gives "7975",
          // which sorts before "8018" for 1981.
          keys.emplace_back(std::string(4 - down.size(), '0') + down, std::string_view());
        }
      } else if (by_type) {
        if (!entry.Type().empty()) keys.emplace_back(std::string(1, static_cast<char>('0' + TypeCategory(entry.Type()))),
                                                   std::string_view());
      } else if (const std::string* value = entry.Field(field)) {
        for (const std::string_view piece : split ? Keywords(*value) : std::vector<std::string_view>{TrimSpace(*value)})
          if (!piece.empty()) keys.emplace_back(std::string(), piece);
      }
      bool placed = false;
      for (auto& [sort_key, written] : keys) {
        Inline title;
        if (by_year) {
          title.Add(Ev::Text, 0, std::to_string(dates[i].year));
        } else if (by_type) {
          title.Add(Ev::Text, 0, TypeHeading(static_cast<std::size_t>(sort_key[0] - '0'), arrangement.language));
        } else {
          title = read(written);
          // The key comes from the heading as shown, folded, so values that differ only in case or
          // in LaTeX spelling share a group. A value that shows nothing makes no group.
          sort_key = FoldCase(TrimSpace(PlainText(title)));
          if (sort_key.empty()) continue;
        }
        // groups.size() is the position the new group will take, so this must run before the group
        // is appended.
        const auto [it, fresh] = found.try_emplace(sort_key, groups.size());
        // The first spelling met gives the group its heading. The label is read from the title
        // before the title is moved away.
        if (fresh) {
          Group& group = groups.emplace_back();
          group.sort_key = sort_key;
          group.label = PlainText(title);
          group.title = std::move(title);
        }
        std::vector<std::size_t>& members = groups[it->second].entries;
        // Two keywords of one entry can fold to the same key. Entries are visited in index order,
        // so a duplicate could only be the last member.
        if (members.empty() || members.back() != i) members.push_back(i);
        placed = true;
      }
      if (!placed) without.push_back(i);
    }
    // After this sort the positions in found no longer hold. The group without a value is appended
    // later and so stands last, whatever its heading.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return a.sort_key < b.sort_key; });
    if (!without.empty()) {
      Group& group = groups.emplace_back();
      group.title.Add(Ev::Text, 0, NoValueHeading(field, arrangement.language));
      group.label = PlainText(group.title);
      group.entries = std::move(without);
    }
  }

  // Page order, then the new entries: each moved in at its last appearance.
  std::vector<std::size_t> uses(old.size(), 0);
  for (Group& group : groups) {
    SortByDate(group.entries, dates, arrangement.order);
    // Counts the groups each entry stands in; the loop below counts down to know when the old
    // entry is no longer needed.
    for (const std::size_t i : group.entries) ++uses[i];
  }
  std::size_t distinct = 0;
  for (const std::size_t n : uses) distinct += n > 0 ? 1 : 0;
  Bibliography arranged;
  // Must come before any Keep on arranged. Ranges and short texts of the old entries and sections
  // stay valid because the buffers come over whole.
  arranged.TakeContents(bibliography);
  // What the whole bibliography says of itself stays as it was read.
  arranged.language = bibliography.language;
  arranged.citation_style = bibliography.citation_style;
  arranged.source_size = bibliography.source_size;
  arranged.named_language = std::move(bibliography.named_language);
  std::vector<std::size_t> number(old.size(), 0);
  std::size_t next = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    Group& group = groups[g];
    if (!field.empty()) {
      Section& section = arranged.AddSection();
      section.label = std::move(group.label);
      section.title = arranged.Keep(group.title);
    } else if (g > 0) {
      Section& section = arranged.AddSection();
      section = std::move(bibliography.sections[g - 1]);
      // The assignment above brought along the old index, so the start is set again for the new
      // order.
      section.first_entry = arranged.entries.size();
    }
    for (const std::size_t i : group.entries) {
      const bool repeat = number[i] != 0;
      if (!repeat) {
        ++next;
        // Numbers start at 1, leaving 0 to mean not yet numbered. Counting down over 5 distinct
        // entries, the first gets 5 and the last gets 1.
        number[i] = arrangement.reverse_numbers ? distinct - next + 1 : next;
      }
      Entry& entry = arranged.AddEntry();
      if (--uses[i] == 0) {
        entry = std::move(old[i]);
      } else {
        // The copy shares the .bib record with the original, not a second one.
        entry = old[i];
      }
      // Set again because assigning the old entry overwrote the section AddEntry had filled in.
      entry.section = arranged.sections.empty() ? kNoSection : arranged.sections.size() - 1;
      entry.number = number[i];
      entry.repeat = repeat;
    }
  }
  // old refers into bibliography, so it must not be used for the former entries after this. The
  // key index starts out unbuilt and is made for the new order when next needed.
  bibliography = std::move(arranged);
}

}  // namespace quillmark::model
