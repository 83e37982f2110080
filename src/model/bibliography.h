// The bibliography as the extensions read it: sections and entries, each
// entry's text as inline content. The model holds no markup of any output:
// the renderers (src/page/) decide how a style, a link or a citation looks.
//
// Data goes one way: a reading fills a Bibliography, a renderer writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/key_index.h"
#include "base/text_store.h"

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
  Highlight,         // a name the reader asked to see stand out (/highlight=)
};

enum class Ev : std::uint8_t {
  Text,        // characters as they are shown (no escapes of any output)
  Address,     // an address shown as written, as a link's text
  StyleOpen,   // value: the Style
  StyleClose,  // value: the Style; closes the innermost open one
  LinkOpen,    // text: the target, an absolute address; links never nest
  LinkClose,
  Citation,  // value: the CiteForm, with kCiteStar; text: the cited keys as written, separated by commas
  CiteNote,  // value: 0 before, 1 after; text: a note of the Citation that follows, as shown
  LineBreak,  // value: how many more breaks follow at once (up to 255), so a run of them is one event
  MathOpen,  // what follows is mathematics (its symbols already characters)
  MathClose,
  PartOpen,  // value: the Part
  PartClose,
};

struct Event {
  Ev kind = Ev::Text;
  std::uint8_t value = 0;
  std::uint32_t begin = 0;  // the event's text: the content's text[begin, begin + size)
  std::uint32_t size = 0;
};

// Inline content being built: a stream of events whose openings and
// closings nest, with every text in one buffer. Offsets are 32-bit, so one
// content holds at most kMaxInlineText bytes; text past that is dropped.
struct Inline {
  std::vector<Event> events;
  std::string text;

  std::string_view TextOf(const Event& event) const { return std::string_view(text).substr(event.begin, event.size); }
  bool Empty() const { return events.empty(); }
  void Clear() {
    events.clear();
    text.clear();
  }
  // Appends an event with its text; a text after a text joins it, and a
  // line break after a line break (the answer says whether it did).
  bool Add(Ev kind, std::uint8_t value = 0, std::string_view with = {});
};

inline constexpr std::size_t kMaxInlineText = UINT32_MAX;

// In the header: a reading adds an event for every few bytes of its input.
inline bool Inline::Add(Ev kind, std::uint8_t value, std::string_view with) {
  if (with.size() > kMaxInlineText - text.size()) with = with.substr(0, kMaxInlineText - text.size());
  const auto at = static_cast<std::uint32_t>(text.size());
  const auto size = static_cast<std::uint32_t>(with.size());
  // Most events but texts carry none, and an empty append is not free.
  if (size != 0) text.append(with);
  if ((kind == Ev::Text || kind == Ev::LineBreak) && !events.empty()) {
    Event& last = events.back();
    if (kind == Ev::Text && last.kind == Ev::Text && last.begin + last.size == at) {
      last.size += size;
      return true;
    }
    if (kind == Ev::LineBreak && last.kind == Ev::LineBreak && last.value < UINT8_MAX) {
      ++last.value;
      return true;
    }
  }
  events.push_back({kind, value, at, size});
  return false;
}

// Inline content as the renderers read it: a built Inline, or one kept in
// a Bibliography's shared buffers.
struct InlineView {
  InlineView() = default;
  InlineView(const Inline& content) : events(content.events), text(content.text) {}  // NOLINT: a view of it
  InlineView(std::span<const Event> of_events, std::string_view of_text) : events(of_events), text(of_text) {}

  std::span<const Event> events;
  std::string_view text;

  std::string_view TextOf(const Event& event) const { return text.substr(event.begin, event.size); }
  bool Empty() const { return events.empty(); }
};

// Where a kept content stands in its bibliography's buffers.
struct InlineRange {
  std::size_t first_event = 0;
  std::size_t text_begin = 0;
  std::uint32_t events = 0;
  std::uint32_t text_size = 0;
};

// How a citation command reads, as the style packages define it. The
// renderers decide, from the bibliography's CitationStyle, what each prints.
enum class CiteForm : std::uint8_t {
  Cite,         // \cite: the style's own form
  Textual,      // \citet, \citeasnoun: "Knuth (1981b)"
  TextualN,     // \citeN: Textual, but the mark alone where citations are marks
  Parenthetic,  // \citep: "(Knuth, 1981b)"
  Bare,         // \citealt, \citeNP: "Knuth 1981b"
  BareComma,    // \citealp: "Knuth, 1981b"
  Author,       // \citeauthor, \citename: "Knuth"
  CiteA,        // \citeA: "(Knuth)" in chicago, "Knuth (1981b)" in apacite
  Year,         // \citeyear: "1981b", or "(1981b)" where the style puts it in brackets
  YearParen,    // \citeyearpar: "(1981b)"
  Possessive,   // \possessivecite: "Knuth's (1981b)"
  Short,        // \shortcite (chicago): the short names in the style's brackets
  ShortTextual, // \shortciteN: "Jaspert et al. (2009)"
};
// With the form: the starred command (natbib's full author list).
inline constexpr std::uint8_t kCiteStar = 0x80;
// With the form: an author-year citation the style puts in no brackets
// (harvard's \citeyear*, chicago's \citeyearNP).
inline constexpr std::uint8_t kCiteBare = 0x40;

// How the bibliography's labels make marks and citations, decided from all
// of its labels together as the style packages decide it.
enum class CitationStyle : std::uint8_t {
  Numbered,  // marks [1], [2], ...: no labels, or numbers only
  Label,     // marks [label]: alpha, amsalpha, named
  Natbib,    // natbib author-year: no mark, "Knuth (1981b)"
  Harvard,   // \harvarditem: no mark, "(Knuth 1981b)", the full names first
  Chicago,   // \citeauthoryear: no mark, "(Knuth 1981b)"
  Apacite,   // apacite's \citeauthoryear: no mark, "(Knuth, 1981b)", the full names first
  Jneurosci, // \citeauthoryear{names}{year} (jneurosci, klunamed): no mark, "(Knuth, 1981b)"
};
std::string_view CitationStyleName(CitationStyle style);
// Whether entries show no mark and citations their author and year.
inline bool AuthorYear(CitationStyle style) {
  return style != CitationStyle::Numbered && style != CitationStyle::Label;
}

// The keys of a citation's key list, each trimmed, in order; an empty list
// is one empty key.
std::vector<std::string_view> CitedKeys(std::string_view keys);

struct Section {
  std::string label;  // as written
  InlineRange title;  // in the bibliography's buffers
  std::size_t first_entry = 0;  // the entries from this index on follow it
};

inline constexpr std::size_t kNoSection = static_cast<std::size_t>(-1);

// A person's name in its parts, as BibTeX splits it.
struct Name {
  std::string first, von, last, jr;
};

// The names of one name field ("author", "editor").
struct NameList {
  std::string field;
  std::vector<Name> names;
};

// A link the page offers beside an entry, made from one of its fields.
struct EntryLink {
  std::string label;  // "DOI", "PDF", or the NAME of a url_NAME field
  std::string href;   // percent-encoded, still to be escaped for the attribute
};

// What the page shows of an entry's .bib fields beside its text, filled from
// the fields by the LaTeX reading of them (latex/latex_fields.h) before any
// renderer runs.
struct Extras {
  std::vector<EntryLink> links;
  Inline abstract;
  // Fields as plain text, LaTeX read, in the order of the entry's fields.
  std::vector<std::pair<std::string, std::string>> plain;
  std::vector<NameList> names;  // as plain text

  const std::string* Plain(std::string_view name) const;
};

// What a .bib file says of an entry, where one was read: its type
// ("article"), its fields in the file's order, its source text, and what
// the page shows of them.
struct BibRecord {
  std::string type;
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<NameList> names;  // the name fields split, as written
  std::string source;
  Extras extras;
};

// What author-year citations show of an entry (plain text), where its
// label says it: the short and the full author list and the year.
struct AuthorYearText {
  std::string_view cite_short;
  std::string_view cite_long;
  std::string_view year;
  bool Any() const { return !cite_short.empty() || !cite_long.empty() || !year.empty(); }
};

inline constexpr std::uint32_t kNoAuthorYear = UINT32_MAX;

// An entry holds its short texts as views into its bibliography's text
// store (or into text that outlives it) and its .bib record behind one
// pointer, so that a bibliography of many small entries costs little more
// than their text.
struct Entry {
  std::string_view key;
  std::string_view label;  // as written in the source
  InlineRange mark;        // the label as shown; empty where there is none
  std::size_t section = kNoSection;  // the section it stands in
  InlineRange content;  // in the bibliography's buffers

  // The .bib record, where one was read; a repeat of the entry shares it.
  std::shared_ptr<BibRecord> bib;

  // The number it shows and its anchor takes, where an arrangement of the
  // page numbered it (model/arrange.h); 0: its place in the entries.
  std::size_t number = 0;
  bool has_label = false;
  // A later appearance of an entry already on the page (under a second
  // group): it takes no anchor, and citations lead to the first.
  bool repeat = false;
  // Its author-year texts in its bibliography's table, or kNoAuthorYear.
  std::uint32_t author_year = kNoAuthorYear;

  // The record, made where there is none yet.
  BibRecord& Bib();
  // The record, or an empty one where none was read.
  const BibRecord& Record() const;
  std::string_view Type() const { return Record().type; }
  const std::string* Field(std::string_view name) const;
};

// The text of inline content as a reader sees it: its texts and addresses,
// a line break as a space; citations leave nothing.
std::string PlainText(InlineView content);

enum class Language : std::uint8_t { English, Russian };


// The contents of all entries and section titles stand in two buffers of
// the bibliography, one of texts and one of events, which grow
// geometrically: an entry holds only where its part begins, so that a large
// bibliography costs a few large blocks rather than several growing ones per
// entry.
class Bibliography {
 public:
  Language language = Language::English;  // of the page's own words (headings, buttons)
  std::vector<Section> sections;
  std::vector<Entry> entries;
  CitationStyle citation_style = CitationStyle::Numbered;
  std::size_t source_size = 0;  // the length of the text it was read from, which bounds what renderers copy
  // The language the source names most often for what follows it (babel's
  // name, as in \selectlanguage{russian}), or empty where it names none.
  std::string named_language;

  // Appends an entry in the last section so far.
  Entry& AddEntry();
  // Appends a section that the next entries stand in.
  Section& AddSection();
  // Room for this many entries, and for about this much text of contents.
  void Reserve(std::size_t entry_count, std::size_t text_bytes);
  // Copies content into the shared buffers.
  InlineRange Keep(const Inline& content);
  // Gives a kept content other events over the same text; the old ones
  // stay in the buffer, unused.
  void ReplaceEvents(InlineRange& range, const std::vector<Event>& events);
  // Takes over the buffers of another bibliography, whose ranges then
  // stand for the same contents here.
  void TakeContents(Bibliography& from) {
    text_ = std::move(from.text_);
    events_ = std::move(from.events_);
    store_ = std::move(from.store_);
    author_years_ = std::move(from.author_years_);
  }
  InlineView View(const InlineRange& range) const {
    return {std::span<const Event>(events_).subspan(range.first_event, range.events),
            std::string_view(text_).substr(range.text_begin, range.text_size)};
  }
  // The author-year texts of an entry, empty where it has none.
  const AuthorYearText& AuthorYearOf(const Entry& entry) const {
    static const AuthorYearText none;
    return entry.author_year == kNoAuthorYear ? none : author_years_[entry.author_year];
  }
  // Gives the entry these author-year texts, copied into the store.
  void SetAuthorYear(Entry& entry, std::string_view cite_short, std::string_view cite_long, std::string_view year);
  // A copy of text that stays where it is for the bibliography's life
  // (moves of the bibliography included), for the entries' short texts.
  std::string_view Store(std::string_view text);
  // The first entry whose key is key, or npos. The index is built on the
  // first question after entries were added.
  std::size_t Find(std::string_view key) const;
  // Builds the index now where entries were added since, so that Find only
  // reads until the next entry is added (and may run on several threads).
  void IndexKeys() const;

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  std::string text_;
  std::vector<Event> events_;
  std::vector<AuthorYearText> author_years_;
  TextStore store_;
  mutable KeyIndex by_key_;  // entry index plus one, by key
  mutable std::size_t indexed_ = 0;
};

}  // namespace quillmark::model
