/*
 * Stores and looks up the contents of a bibliography. Entries and section titles hold ranges into
 * one text buffer and one event buffer, which Keep and ReplaceEvents only append to, so earlier
 * ranges stay valid. Short texts go to a separate store, and keys are found through an index built
 * on demand.
 */
#include "model/bibliography.h"

#include <algorithm>
#include <functional>

#include "base/text_search.h"

namespace quillmark::model {

std::string_view CitationStyleName(CitationStyle style) {
  switch (style) {
    case CitationStyle::Numbered: return "numbered";
    case CitationStyle::Label: return "label";
    case CitationStyle::Natbib: return "natbib";
    case CitationStyle::Harvard: return "harvard";
    case CitationStyle::Chicago: return "chicago";
    case CitationStyle::Apacite: return "apacite";
    case CitationStyle::Jneurosci: return "jneurosci";
  }
  // Reached only by a value that is none of the enumerators.
  return "numbered";
}

std::vector<std::string_view> CitedKeys(std::string_view keys) {
  std::vector<std::string_view> out;
  // The body runs once even for an empty list. "a,,b" gives three keys with an empty one in the
  // middle, while "a," gives just "a", because nothing is left after the comma.
  do {
    const std::size_t comma = keys.find(',');
    out.push_back(TrimSpace(keys.substr(0, comma)));
    keys = comma == std::string_view::npos ? std::string_view() : TrimSpace(keys.substr(comma + 1));
  } while (!keys.empty());
  return out;
}

namespace {
// Compares names exactly, case included, and the first match wins. The pointer leads into pairs
// and lasts only until that vector changes.
const std::string* Lookup(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs)
    if (key == name) return &value;
  return nullptr;
}
}  // namespace

const std::string* Extras::Plain(std::string_view name) const { return Lookup(plain, name); }
const std::string* Entry::Field(std::string_view name) const { return bib ? Lookup(bib->fields, name) : nullptr; }

// Repeats made by Arrange share one record, so a change made through this reference shows in all
// of them.
BibRecord& Entry::Bib() {
  if (!bib) bib = std::make_shared<BibRecord>();
  return *bib;
}

const BibRecord& Entry::Record() const {
  // One empty record serves every entry without its own, so asking allocates nothing for the entry
  // and the reference stays valid.
  static const BibRecord none;
  return bib ? *bib : none;
}

std::string PlainText(InlineView content) {
  std::string out;
  for (const Event& event : content.events) {
    if (event.kind == Ev::Text || event.kind == Ev::Address) out.append(content.TextOf(event));
    // The value counts the further breaks, so a value of 2 stands for three breaks and gives three
    // spaces.
    if (event.kind == Ev::LineBreak) out.append(event.value + 1u, ' ');
  }
  return out;
}

// The reference is good until another entry is added, which may move the entries.
Entry& Bibliography::AddEntry() {
  Entry& entry = entries.emplace_back();
  entry.section = sections.empty() ? kNoSection : sections.size() - 1;
  return entry;
}

Section& Bibliography::AddSection() {
  Section& section = sections.emplace_back();
  section.first_entry = entries.size();
  return section;
}

void Bibliography::Reserve(std::size_t entry_count, std::size_t text_bytes) {
  entries.reserve(entry_count);
  text_.reserve(text_bytes);
  // A realistic entry makes an event for about every twelve bytes of its
  // text; room not used is never touched.
  events_.reserve(text_bytes / 8);
}

InlineRange Bibliography::Keep(const Inline& content) {
  // The starts are the buffer sizes before anything is appended. Event offsets are copied
  // unchanged, since View cuts the text at text_begin first: content kept at byte 100 still has
  // its first event at 0.
  InlineRange range{events_.size(), text_.size(), static_cast<std::uint32_t>(content.events.size()),
                    static_cast<std::uint32_t>(content.text.size())};
  events_.insert(events_.end(), content.events.begin(), content.events.end());
  text_.append(content.text);
  return range;
}

// The text part of the range is left alone, so the new events must count their offsets from the
// start of that same text.
void Bibliography::ReplaceEvents(InlineRange& range, const std::vector<Event>& events) {
  range.first_event = events_.size();
  range.events = static_cast<std::uint32_t>(events.size());
  events_.insert(events_.end(), events.begin(), events.end());
}

void Bibliography::SetAuthorYear(Entry& entry, std::string_view cite_short, std::string_view cite_long,
                                 std::string_view year) {
  const AuthorYearText text{Store(cite_short), Store(cite_long), Store(year)};
  if (entry.author_year != kNoAuthorYear) {
    // Overwrites the row in place, so copies of the entry that carry the same index see the new
    // texts too.
    author_years_[entry.author_year] = text;
  } else if (author_years_.size() < kNoAuthorYear) {  // four billion entries of them at most
    entry.author_year = static_cast<std::uint32_t>(author_years_.size());
    author_years_.push_back(text);
  }
}

std::string_view Bibliography::Store(std::string_view text) { return store_.Keep(text); }

void Bibliography::IndexKeys() const {
  // The keys are views into the store, which never moves them; entries added
  // later are indexed at the next question.
  if (indexed_ != entries.size()) {
    // The index is rebuilt whole, and only a changed number of entries triggers it; a key altered
    // in place afterwards is not noticed. Positions are stored plus one, leaving 0 to mean not
    // found.
    by_key_.Reset(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) by_key_.Add(entries[i].key, static_cast<std::uint32_t>(i + 1));
    indexed_ = entries.size();
  }
}

std::size_t Bibliography::Find(std::string_view key) const {
  IndexKeys();
  const std::uint32_t found = by_key_.Find(key);
  return found == 0 ? npos : found - 1;
}

}  // namespace quillmark::model
