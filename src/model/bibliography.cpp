#include "model/bibliography.h"

#include "base/text_search.h"

namespace quillmark::model {

void Inline::Add(Ev kind, std::uint8_t value, std::string_view with) {
  if (kind == Ev::Text && !events.empty()) {
    Event& last = events.back();
    if (last.kind == Ev::Text && last.begin + last.size == text.size()) {
      text.append(with);
      last.size += with.size();
      return;
    }
  }
  events.push_back({kind, value, text.size(), with.size()});
  text.append(with);
}

std::string_view CitationStyleName(CitationStyle style) {
  switch (style) {
    case CitationStyle::Numbered: return "numbered";
    case CitationStyle::Label: return "label";
    case CitationStyle::Natbib: return "natbib";
    case CitationStyle::Harvard: return "harvard";
    case CitationStyle::Chicago: return "chicago";
    case CitationStyle::Apacite: return "apacite";
  }
  return "numbered";
}

std::vector<std::string_view> CitedKeys(std::string_view keys) {
  std::vector<std::string_view> out;
  do {
    const std::size_t comma = keys.find(',');
    out.push_back(TrimSpace(keys.substr(0, comma)));
    keys = comma == std::string_view::npos ? std::string_view() : TrimSpace(keys.substr(comma + 1));
  } while (!keys.empty());
  return out;
}

namespace {
const std::string* Lookup(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs)
    if (key == name) return &value;
  return nullptr;
}
}  // namespace

const std::string* Extras::Plain(std::string_view name) const { return Lookup(plain, name); }
const std::string* Entry::Field(std::string_view name) const { return Lookup(fields, name); }

std::string PlainText(const Inline& content) {
  std::string out;
  for (const Event& event : content.events) {
    if (event.kind == Ev::Text || event.kind == Ev::Address) out.append(content.TextOf(event));
    if (event.kind == Ev::LineBreak) out.push_back(' ');
  }
  return out;
}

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

std::size_t Bibliography::Find(std::string_view key) const {
  // The keys live in the entries, which no longer move once all are read;
  // entries added later are indexed at the next question, so the index is
  // rebuilt whenever the vector may have moved them.
  if (indexed_ != entries.size()) {
    by_key_.clear();
    by_key_.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) by_key_.try_emplace(entries[i].key, i);
    indexed_ = entries.size();
  }
  const auto found = by_key_.find(key);
  return found == by_key_.end() ? npos : found->second;
}

}  // namespace quillmark::model
