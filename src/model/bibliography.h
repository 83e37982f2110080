// The bibliography as the extensions read it: sections and entries, each
// entry's text as inline content. The model holds no markup of any output:
// the renderers (src/page/) decide how a style, a link or a citation looks.
//
// Data goes one way: a reading fills a Bibliography, a renderer writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillmark::model {

// How a stretch of text looks. Italic and bold are turned on only where
// they are not yet in force, and emphasis inside italics is Upright, so a
// renderer maps each style to one element without knowing the others.
enum class Style : std::uint8_t {
  None,
  Italic,
  Upright,
  Bold,
  SmallCaps,
  Sans,
  Code,
  Underline,
  Superscript,
  Subscript,
};

// Stretches of an entry with a meaning of their own.
enum class Part : std::uint8_t {
  Author,            // the entry's author as the bibliography marks it
  Title,             // the entry's title
  Annotation,        // the annotation, shown
  HiddenAnnotation,  // the annotation, kept out of sight (/excanno)
};

enum class Ev : std::uint8_t {
  Text,        // characters as they are shown (no escapes of any output)
  Address,     // an address shown as written, as a link's text
  StyleOpen,   // value: the Style
  StyleClose,  // value: the Style; closes the innermost open one
  LinkOpen,    // text: the target, an absolute address; links never nest
  LinkClose,
  Citation,  // text: the cited keys as written, separated by commas
  LineBreak,
  MathOpen,  // what follows is mathematics (its symbols already characters)
  MathClose,
  PartOpen,  // value: the Part
  PartClose,
};

struct Event {
  Ev kind = Ev::Text;
  std::uint8_t value = 0;
  std::size_t begin = 0;  // the event's text: Inline::text[begin, begin + size)
  std::size_t size = 0;
};

// Inline content: a stream of events whose openings and closings nest, with
// every text in one buffer.
struct Inline {
  std::vector<Event> events;
  std::string text;

  std::string_view TextOf(const Event& event) const { return std::string_view(text).substr(event.begin, event.size); }
  bool Empty() const { return events.empty(); }
  // Appends an event with its text; a text after a text joins it.
  void Add(Ev kind, std::uint8_t value = 0, std::string_view with = {});
};

// The keys of a citation's key list, each trimmed, in order; an empty list
// is one empty key.
std::vector<std::string_view> CitedKeys(std::string_view keys);

struct Section {
  std::string label;  // as written
  Inline title;
  std::size_t first_entry = 0;  // the entries from this index on follow it
};

inline constexpr std::size_t kNoSection = static_cast<std::size_t>(-1);

struct Entry {
  std::string key;
  bool has_label = false;
  std::string label;  // as written in the source
  Inline mark;        // the label as shown; empty where there is none
  std::size_t section = kNoSection;  // the section it stands in
  Inline content;

  // What a .bib file says of the entry, where one was read: its type
  // ("article"), its fields in the file's order, and its source text.
  std::string type;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string source;
};

class Bibliography {
 public:
  std::vector<Section> sections;
  std::vector<Entry> entries;
  std::size_t source_size = 0;  // the length of the text it was read from, which bounds what renderers copy
  // The language the source names most often for what follows it (babel's
  // name, as in \selectlanguage{russian}), or empty where it names none.
  std::string language;

  // Appends an entry in the last section so far.
  Entry& AddEntry();
  // Appends a section that the next entries stand in.
  Section& AddSection();
  // The first entry whose key is key, or npos. The index is built on the
  // first question after entries were added.
  std::size_t Find(std::string_view key) const;

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  mutable std::unordered_map<std::string_view, std::size_t> by_key_;
  mutable std::size_t indexed_ = 0;
};

}  // namespace quillmark::model
