#include "page/citation_text.h"

namespace quillmark::cite {

namespace {

using model::CitationStyle;
using model::CiteForm;

// A style's punctuation: natbib's defaults (jneurosci's too), harvard's
// agsm, chicago's and apacite's own.
struct Punctuation {
  std::string_view between_keys;  // between the works of one citation
  std::string_view author_year;   // between author and year inside brackets
  bool year_in_brackets;          // \citeyear alone puts the year in brackets
};

Punctuation PunctuationOf(CitationStyle style) {
  switch (style) {
    case CitationStyle::Harvard: return {", ", " ", true};
    case CitationStyle::Chicago: return {"; ", " ", true};
    case CitationStyle::Apacite: return {"; ", ", ", true};
    default: return {"; ", ", ", false};
  }
}

// The length of a year without its extra letters ("1981" of "1981b").
std::size_t YearStem(std::string_view year) {
  std::size_t end = year.size();
  while (end > 0 && year[end - 1] >= 'a' && year[end - 1] <= 'z') --end;
  return end;
}

}  // namespace

Writer::Writer(const model::Bibliography& bibliography)
    : bibliography_(bibliography), cited_(bibliography.entries.size(), false) {}

void Writer::Write(const Call& call, Sink& sink) {
  const CitationStyle style = bibliography_.citation_style;
  const auto form = static_cast<CiteForm>(call.form & ~(model::kCiteStar | model::kCiteBare));
  const bool star = (call.form & model::kCiteStar) != 0;
  const bool bare = (call.form & model::kCiteBare) != 0;
  const std::vector<std::string_view> keys = model::CitedKeys(call.keys);
  const auto note_after = [&](std::string_view lead) {
    if (call.after.empty()) return;
    sink.Text(lead);
    sink.Text(call.after);
  };
  const auto note_before = [&] {
    if (call.before.empty()) return;
    sink.Text(call.before);
    sink.Text(" ");
  };

  if (!model::AuthorYear(style)) {
    // Marks in square brackets; natbib's textual forms put the author
    // before them where the label names one.
    const bool textual = form == CiteForm::Textual || form == CiteForm::ShortTextual;
    bool first = true;
    bool open = false;
    for (const std::string_view key : keys) {
      const std::size_t i = bibliography_.Find(key);
      const model::Entry* entry = i == model::Bibliography::npos ? nullptr : &bibliography_.entries[i];
      // Only the textual forms name the authors: the others leave the entry
      // unread, which in a long list of citations is a cache miss each.
      const model::AuthorYearText* names =
          entry != nullptr && (textual || form == CiteForm::Author) ? &bibliography_.AuthorYearOf(*entry) : nullptr;
      const bool named = names != nullptr && !names->cite_short.empty();
      if (named) {
        if (open) sink.Text("]"), open = false;
        if (!first) sink.Text(", ");
        sink.Open(i);
        sink.Text(star && !names->cite_long.empty() ? names->cite_long : names->cite_short);
        if (form != CiteForm::Author) {
          sink.Text(" [");
          sink.Mark(i);
          sink.Text("]");
        }
        sink.Close();
      } else {
        sink.Text(open ? ", " : first ? "[" : ", [");
        if (!open && first) note_before();
        open = true;
        if (entry == nullptr) {
          sink.Missing(key);
        } else {
          sink.Open(i);
          sink.Mark(i);
          sink.Close();
        }
      }
      first = false;
    }
    if (open) {
      note_after(", ");
      sink.Text("]");
    }
    return;
  }

  const Punctuation punctuation = PunctuationOf(style);
  // What each form writes: the names (or none), the year, and how.
  enum class Shape { InBrackets, NameThenYear, Plain, NamesOnly, YearsOnly };
  Shape shape = Shape::InBrackets;
  bool short_names = false;
  bool long_names = star;
  bool counts = true;  // the citation counts as a work's first
  std::string_view joint = punctuation.author_year;
  bool brackets = true;
  switch (form) {
    case CiteForm::Cite:
      if (style == CitationStyle::Natbib) shape = Shape::NameThenYear;  // natbib's \cite is \citet
      if (style == CitationStyle::Chicago) long_names = true;
      // klunamed's \cite* is the year alone, in brackets.
      if (style == CitationStyle::Jneurosci && star) shape = Shape::YearsOnly, counts = false;
      break;
    case CiteForm::Parenthetic: break;
    case CiteForm::Textual:
    case CiteForm::TextualN:
      shape = Shape::NameThenYear;
      if (style == CitationStyle::Chicago) long_names = true;
      break;
    case CiteForm::ShortTextual: shape = Shape::NameThenYear, short_names = true; break;
    case CiteForm::Possessive: shape = Shape::NameThenYear; break;
    case CiteForm::Bare:
      shape = Shape::Plain, joint = " ";
      if (style == CitationStyle::Chicago) long_names = true;
      if (style == CitationStyle::Apacite) joint = ", ";
      break;
    case CiteForm::BareComma: shape = Shape::Plain, joint = ", "; break;
    case CiteForm::Author:
      shape = Shape::NamesOnly, counts = style == CitationStyle::Apacite;
      if (style == CitationStyle::Chicago) long_names = true;
      break;
    case CiteForm::CiteA:
      if (style == CitationStyle::Chicago) {
        shape = Shape::NamesOnly, long_names = true;
      } else {
        shape = Shape::NameThenYear;
      }
      break;
    case CiteForm::Year:
      shape = Shape::YearsOnly, counts = false, brackets = punctuation.year_in_brackets && !bare;
      break;
    case CiteForm::YearParen: shape = Shape::YearsOnly, counts = false; break;
    case CiteForm::Short:
      short_names = true;
      // jneurosci's \shortcite is the year alone, in brackets.
      if (style == CitationStyle::Jneurosci) shape = Shape::YearsOnly, counts = false;
      break;
  }
  const bool first_full = FirstCitationsDiffer(style);
  const bool outer = shape == Shape::InBrackets || (shape == Shape::NamesOnly && form == CiteForm::CiteA) ||
                     (shape == Shape::YearsOnly && brackets);
  if (outer) sink.Text("(");
  if (shape != Shape::NameThenYear) note_before();
  // natbib writes a work by the authors just named by its year alone, and
  // one of the same year by its extra letter: (Knuth, 1981a,b, 1984).
  const bool merges = style == CitationStyle::Natbib && shape == Shape::InBrackets;
  std::string_view named;
  std::string_view named_year;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const std::size_t i = bibliography_.Find(keys[k]);
    const model::Entry* found = i == model::Bibliography::npos ? nullptr : &bibliography_.entries[i];
    const model::AuthorYearText* texts = found != nullptr ? &bibliography_.AuthorYearOf(*found) : nullptr;
    if (merges && texts != nullptr && texts->Any() && !named.empty() && !texts->year.empty() &&
        texts->cite_short == named) {
      sink.Open(i);
      const std::string_view year = texts->year;
      const std::size_t stem = YearStem(year);
      if (stem > 0 && stem < year.size() && YearStem(named_year) == stem && named_year.substr(0, stem) == year.substr(0, stem)) {
        sink.Text(",");
        sink.Text(year.substr(stem));
      } else {
        sink.Text(", ");
        sink.Text(year);
      }
      named_year = year;
      sink.Close();
      continue;
    }
    named = {};
    if (k > 0) sink.Text(punctuation.between_keys);
    if (found == nullptr) {
      sink.Missing(keys[k]);
      continue;
    }
    const model::Entry& entry = *found;
    sink.Open(i);
    const model::AuthorYearText& shown = bibliography_.AuthorYearOf(entry);
    if (!shown.Any()) {
      // An entry whose label names no author: its number, as LaTeX's
      // fallback would show something.
      sink.Text("[");
      sink.Mark(i);
      sink.Text("]");
      sink.Close();
      continue;
    }
    bool full = long_names || (first_full && !short_names && !cited_[i]);
    if (short_names) full = false;
    std::string_view name = full ? shown.cite_long : shown.cite_short;
    if (name.empty()) name = full ? shown.cite_short : shown.cite_long;
    if (counts && first_full) cited_[i] = true;
    const bool last = k + 1 == keys.size();
    switch (shape) {
      case Shape::InBrackets:
      case Shape::Plain:
        if (!long_names && !full) named = name, named_year = shown.year;
        sink.Text(name);
        if (!shown.year.empty()) {
          sink.Text(joint);
          sink.Text(shown.year);
        }
        break;
      case Shape::NameThenYear:
        if (k == 0) note_before();
        sink.Text(name);
        if (shown.year.empty() && (!last || call.after.empty())) {
          // natbib leaves out the brackets of a year the label lacks: "GAJ".
          if (form == CiteForm::Possessive) sink.Text("\u2019s");
          break;
        }
        sink.Text(form == CiteForm::Possessive ? "\u2019s (" : " (");
        sink.Text(shown.year);
        if (last) note_after(shown.year.empty() ? "" : ", ");
        sink.Text(")");
        break;
      case Shape::NamesOnly: sink.Text(name); break;
      case Shape::YearsOnly: sink.Text(shown.year); break;
    }
    sink.Close();
  }
  if (shape != Shape::NameThenYear) note_after(", ");
  if (outer) sink.Text(")");
}

}  // namespace quillmark::cite
