#include "model/highlight.h"

#include <algorithm>
#include <deque>

#include "base/text_search.h"
#include "input/charset.h"
#include "model/arrange.h"

namespace quillmark::model {

namespace {

// The length of the space a text holds at i (a blank, a line end, a tie or
// a thin space), 0 where none stands.
std::size_t SpaceAt(std::string_view text, std::size_t i) {
  const char c = text[i];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '~') return 1;
  if (text.substr(i, 2) == "\xC2\xA0") return 2;  // U+00A0
  const std::string_view three = text.substr(i, 3);
  if (three == "\xE2\x80\x89" || three == "\xE2\x80\xAF" || three == "\xE2\x80\x86" || three == "\xE2\x80\x8A")
    return 3;  // U+2009, U+202F, U+2006, U+200A
  return 0;
}

bool IsWordCodePoint(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  // Letters of the scripts names are written in; punctuation, spaces and
  // symbols are not.
  return cp >= 0xC0 && cp != 0xD7 && cp != 0xF7 && !(cp >= 0x2000 && cp <= 0x2BFF) && !(cp >= 0x3000 && cp <= 0x303F);
}

// Whether a word character stands right before position i.
bool WordBefore(std::string_view text, std::size_t i) {
  if (i == 0) return false;
  const std::string_view before = text.substr(0, i);
  return IsWordCodePoint(charset::DecodeUtf8(before.substr(i - charset::LastCharacterLength(before))).code_point);
}

bool WordAt(std::string_view text, std::size_t i) {
  return i < text.size() && IsWordCodePoint(charset::DecodeUtf8(text.substr(i)).code_point);
}

// The words of first names: split at spaces and after a dot that a letter
// follows ("D.E." is two).
std::vector<std::string> Words(std::string_view names) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < names.size();) {
    if (const std::size_t space = SpaceAt(names, i)) {
      if (!word.empty()) words.push_back(std::move(word)), word.clear();
      i += space;
      continue;
    }
    word.push_back(names[i]);
    if (names[i] == '.' && i + 1 < names.size() && names[i + 1] != '-' && SpaceAt(names, i + 1) == 0)
      words.push_back(std::move(word)), word.clear();
    ++i;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string_view FirstCodePoint(std::string_view word) {
  return word.empty() ? word : word.substr(0, charset::CharacterLengthAt(word, 0));
}

// "D", "D.", "J.-P.": a word that is only initials.
bool IsInitial(std::string_view word) {
  std::size_t i = 0;
  while (i < word.size()) {
    i += charset::CharacterLengthAt(word, i);
    if (i < word.size() && word[i] == '.') ++i;
    if (i < word.size() && word[i] != '-') return false;
    if (i < word.size()) ++i;
  }
  return !word.empty();
}

bool SameWord(std::string_view a, std::string_view b) {
  if (IsInitial(a) || IsInitial(b)) return FoldCase(FirstCodePoint(a)) == FoldCase(FirstCodePoint(b));
  return FoldCase(a) == FoldCase(b);
}

// A word's initials: "Jean-Pierre" -> "J.-P." (dots) or "J-P".
std::string InitialsOf(std::string_view word, bool dots) {
  std::string out;
  std::size_t from = 0;
  while (from < word.size()) {
    std::size_t hyphen = word.find('-', from);
    if (hyphen == std::string_view::npos) hyphen = word.size();
    const std::string_view part = word.substr(from, hyphen - from);
    if (!part.empty()) {
      if (!out.empty()) out.push_back('-');
      out.append(FirstCodePoint(part));
      if (dots) out.push_back('.');
    }
    from = hyphen + 1;
  }
  return out;
}

std::string Join(const std::vector<std::string>& words, std::string_view between) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out.append(between);
    out.append(word);
  }
  return out;
}

// The text with every run of spaces as one " ", and where each of its bytes
// came from.
void Normalize(std::string_view text, std::string& out, std::vector<std::size_t>* from) {
  out.clear();
  if (from != nullptr) from->clear();
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t space = SpaceAt(text, i)) {
      if (out.empty() || out.back() != ' ') {
        out.push_back(' ');
        if (from != nullptr) from->push_back(i);
      }
      i += space;
      continue;
    }
    out.push_back(text[i]);
    if (from != nullptr) from->push_back(i);
    ++i;
  }
}

}  // namespace

PersonQuery ParsePerson(std::string_view name) {
  PersonQuery person;
  name = TrimSpace(name);
  const std::size_t comma = name.find(',');
  if (comma != std::string_view::npos) {
    std::string last;
    Normalize(TrimSpace(name.substr(0, comma)), last, nullptr);
    person.last = std::move(last);
    person.first = Words(name.substr(comma + 1));
    return person;
  }
  std::vector<std::string> words = Words(name);
  if (words.empty()) return person;
  person.last = std::move(words.back());
  words.pop_back();
  person.first = std::move(words);
  return person;
}

bool SamePerson(const PersonQuery& person, const Name& name) {
  std::string last;
  Normalize(TrimSpace(name.last), last, nullptr);
  if (person.last.empty() || FoldCase(last) != FoldCase(person.last)) return false;
  const std::vector<std::string> first = Words(name.first);
  if (person.first.empty()) return true;
  if (first.empty()) return false;
  for (std::size_t k = 0; k < std::min(first.size(), person.first.size()); ++k)
    if (!SameWord(first[k], person.first[k])) return false;
  return true;
}

std::vector<std::string> PrintedForms(const Name& name) {
  const std::vector<std::string> words = Words(name.first);
  std::string last;
  Normalize(TrimSpace(name.last), last, nullptr);
  std::string von;
  Normalize(TrimSpace(name.von), von, nullptr);
  std::string jr;
  Normalize(TrimSpace(name.jr), jr, nullptr);
  if (last.empty()) return {};
  std::vector<std::string> firsts;
  if (!words.empty()) {
    std::vector<std::string> dotted, bare, mixed;
    for (std::size_t k = 0; k < words.size(); ++k) {
      dotted.push_back(IsInitial(words[k]) && words[k].back() != '.' ? words[k] + "." : InitialsOf(words[k], true));
      bare.push_back(InitialsOf(words[k], false));
      mixed.push_back(k == 0 ? words[k] : dotted.back());
    }
    firsts = {Join(words, " "), Join(dotted, " "), Join(dotted, ""), Join(bare, " "), Join(bare, ""),
              Join(mixed, " "), words[0], dotted[0]};
  }
  std::vector<std::string> lasts = {last};
  if (!von.empty()) lasts.push_back(von + " " + last);
  std::vector<std::string> forms;
  for (const std::string& l : lasts) {
    if (firsts.empty()) forms.push_back(l);
    for (const std::string& f : firsts) {
      forms.push_back(f + " " + l);
      forms.push_back(l + ", " + f);
      forms.push_back(l + " " + f);
      if (!jr.empty()) {
        forms.push_back(f + " " + l + ", " + jr);
        forms.push_back(f + " " + l + " " + jr);
        forms.push_back(l + ", " + jr + ", " + f);
        forms.push_back(l + ", " + f + ", " + jr);
      }
    }
  }
  std::sort(forms.begin(), forms.end());
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

FormMatcher::FormMatcher(const std::vector<std::string>& forms) {
  nodes_.emplace_back();
  std::string normal;
  for (const std::string& form : forms) {
    Normalize(form, normal, nullptr);
    if (normal.empty()) continue;
    std::int32_t node = 0;
    for (const char c : normal) {
      const std::uint64_t key = static_cast<std::uint64_t>(node) * 256 + static_cast<unsigned char>(c);
      const auto found = edges_.find(key);
      if (found != edges_.end()) {
        node = found->second;
        continue;
      }
      const auto fresh = static_cast<std::int32_t>(nodes_.size());
      nodes_.push_back({0, nodes_[static_cast<std::size_t>(node)].depth + 1, false, 0});
      edges_.emplace(key, fresh);
      node = fresh;
    }
    nodes_[static_cast<std::size_t>(node)].terminal = true;
  }
  // Failure links breadth first: a node's parent is always done before it.
  std::vector<std::vector<std::pair<unsigned char, std::int32_t>>> children(nodes_.size());
  for (const auto& [key, child] : edges_)
    children[static_cast<std::size_t>(key / 256)].emplace_back(static_cast<unsigned char>(key % 256), child);
  std::deque<std::int32_t> queue;
  for (const auto& [byte, child] : children[0]) queue.push_back(child);
  while (!queue.empty()) {
    const std::int32_t node = queue.front();
    queue.pop_front();
    Node& here = nodes_[static_cast<std::size_t>(node)];
    const Node& fail = nodes_[static_cast<std::size_t>(here.fail)];
    here.shorter = fail.terminal ? here.fail : fail.shorter;
    for (const auto& [byte, child] : children[static_cast<std::size_t>(node)]) {
      std::int32_t f = here.fail;
      std::int32_t target = 0;
      for (;;) {
        const auto found = edges_.find(static_cast<std::uint64_t>(f) * 256 + byte);
        if (found != edges_.end() && found->second != child) {
          target = found->second;
          break;
        }
        if (f == 0) break;
        f = nodes_[static_cast<std::size_t>(f)].fail;
      }
      nodes_[static_cast<std::size_t>(child)].fail = target;
      queue.push_back(child);
    }
  }
}

std::int32_t FormMatcher::Next(std::int32_t node, unsigned char byte) const {
  for (;;) {
    const auto found = edges_.find(static_cast<std::uint64_t>(node) * 256 + byte);
    if (found != edges_.end()) return found->second;
    if (node == 0) return 0;
    node = nodes_[static_cast<std::size_t>(node)].fail;
  }
}

std::vector<std::pair<std::size_t, std::size_t>> FormMatcher::Find(std::string_view text) const {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  if (Empty()) return found;
  std::string normal;
  std::vector<std::size_t> from;
  Normalize(text, normal, &from);
  // The longest whole-word form starting at each position.
  std::vector<std::size_t> longest_from(normal.size(), 0);
  std::int32_t node = 0;
  for (std::size_t i = 0; i < normal.size(); ++i) {
    node = Next(node, static_cast<unsigned char>(normal[i]));
    // Along the chain of shorter forms only a few are tried: each is a
    // suffix of the one before, and all but a hostile set end in a word.
    const Node& reached = nodes_[static_cast<std::size_t>(node)];
    std::int32_t at = reached.terminal ? node : reached.shorter;
    for (int tries = 0; at != 0 && tries < 8; ++tries) {
      const Node& n = nodes_[static_cast<std::size_t>(at)];
      const std::size_t length = static_cast<std::size_t>(n.depth);
      const std::size_t begin = i + 1 - length;
      if (!WordBefore(text, from[begin]) && !WordAt(text, from[i] + 1)) {
        longest_from[begin] = std::max(longest_from[begin], length);
        break;
      }
      at = n.shorter;
    }
  }
  for (std::size_t i = 0; i < normal.size(); ++i) {
    if (longest_from[i] == 0) continue;
    const std::size_t end = i + longest_from[i];
    found.emplace_back(from[i], from[end - 1] + 1);
    i = end - 1;
  }
  return found;
}

bool HighlightNames(Bibliography& bibliography, Entry& entry, const std::vector<PersonQuery>& people) {
  std::vector<std::string> forms;
  for (const NameList& list : entry.Record().extras.names)
    for (const Name& name : list.names)
      for (const PersonQuery& person : people)
        if (SamePerson(person, name)) {
          std::vector<std::string> more = PrintedForms(name);
          forms.insert(forms.end(), more.begin(), more.end());
          break;
        }
  if (forms.empty()) return false;
  const FormMatcher matcher(forms);
  const InlineView content = bibliography.View(entry.content);
  std::vector<Event> events;
  events.reserve(content.events.size());
  bool any = false;
  const auto highlight = static_cast<std::uint8_t>(Part::Highlight);
  for (const Event& event : content.events) {
    if (event.kind != Ev::Text) {
      events.push_back(event);
      continue;
    }
    // Offsets within the event's text, which is at most as long as the content's.
    const auto piece = [&](Ev kind, std::uint8_t value, std::size_t begin, std::size_t size) {
      events.push_back({kind, value, static_cast<std::uint32_t>(event.begin + begin), static_cast<std::uint32_t>(size)});
    };
    std::size_t at = 0;
    for (const auto& [begin, end] : matcher.Find(content.TextOf(event))) {
      if (begin > at) piece(Ev::Text, 0, at, begin - at);
      piece(Ev::PartOpen, highlight, begin, 0);
      piece(Ev::Text, 0, begin, end - begin);
      piece(Ev::PartClose, highlight, end, 0);
      at = end;
      any = true;
    }
    if (at < event.size) piece(Ev::Text, 0, at, event.size - at);
  }
  if (any) bibliography.ReplaceEvents(entry.content, events);
  return any;
}

void HighlightNames(Bibliography& bibliography, const std::vector<std::string>& names) {
  std::vector<PersonQuery> people;
  for (const std::string& name : names) {
    PersonQuery person = ParsePerson(name);
    if (!person.last.empty()) people.push_back(std::move(person));
  }
  if (people.empty()) return;
  for (Entry& entry : bibliography.entries) HighlightNames(bibliography, entry, people);
}

}  // namespace quillmark::model
