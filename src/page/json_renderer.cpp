/*
 * Builds one JSON text from a bibliography and hands it to the page in a single piece. Document
 * first makes a plain mark for every entry, then writes the sections and after them the entries.
 * Each title and entry content is read twice: as HTML through html::Citations, whose missing keys
 * are then reported, and as plain text through Plain. The two readings keep separate citation
 * writers and separate mark allowances, so neither uses up what the other may show. The JSON
 * writer only tracks commas, so its caller must pair brackets and follow each key with one value.
 */
#include "page/json_renderer.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "input/charset.h"
#include "page/html_renderer.h"
#include "run/run_state.h"

namespace quillmark {

namespace json {

namespace {

using model::Ev;
using model::Part;

// A small writer: the document is a few arrays of flat objects, and its
// strings need only escaping and a check of their UTF-8.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  void Open(char bracket) {
    // Writes no comma of its own, so it suits the outermost bracket; a nested array or object goes
    // through OpenValue, which puts the comma first.
    out_ += bracket;
    first_ = true;
  }
  void Close(char bracket) {
    out_ += bracket;
    // One flag serves all depths: a container that has just closed is itself an item of the one
    // around it, so whatever follows there needs a comma, even after an empty "[]".
    first_ = false;
  }
  void Key(std::string_view name) {
    Comma();
    AppendString(out_, name);
    out_ += ':';
    first_ = true;  // the value takes no comma
  }
  void String(std::string_view text) {
    Comma();
    AppendString(out_, text);
  }
  void Number(std::size_t n) {
    Comma();
    out_ += std::to_string(n);
  }
  void Bool(bool b) {
    Comma();
    out_ += b ? "true" : "false";
  }
  void Null() {
    Comma();
    out_ += "null";
  }
  void OpenValue(char bracket) {
    Comma();
    Open(bracket);
  }

 private:
  void Comma() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  std::string& out_;
  bool first_ = true;
};

// The bytes a JSON string cannot hold as they are: quotes, backslashes,
// controls, DEL, and every byte of a multibyte sequence, which is checked.
constexpr std::array<bool, 256> kNeedsCare = [] {
  std::array<bool, 256> care{};
  for (std::size_t c = 0; c < 256; ++c) care[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x7F;
  return care;
}();

}  // namespace

void AppendString(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    // The plain bytes up to the next one that needs care go in one copy.
    std::size_t plain = i;
    while (plain < text.size() && !kNeedsCare[static_cast<unsigned char>(text[plain])]) ++plain;
    if (plain > i) {
      out.append(text, i, plain - i);
      i = plain;
      // The plain run may reach the end of the text, and text[i] below would then lie past it.
      if (i == text.size()) break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04X", c);
          out += code;
        }
      }
      ++i;
      continue;
    }
    const charset::Utf8Step step = charset::DecodeUtf8(text.substr(i));
    if (step.valid) {
      out.append(text, i, step.length);
    } else {
      out += "\uFFFD";
    }
    // A step of length zero still moves on by one byte, so the loop ends on any input.
    i += step.length == 0 ? 1 : step.length;
  }
  out += '"';
}

// Walks the events once, appending to whichever string "into" points at: the text, or the
// annotation while one is open. Events without a case, such as styling, leave no trace. Author and
// title are cut out of that string when they close, so they hold the citations and spaces written
// between their ends as well.
PlainParts Plain(model::InlineView content, const CitationText& cite) {
  PlainParts parts;
  std::string* into = &parts.text;
  // Offsets rather than views, since the string may move as it grows. They refer to the string
  // current at the opening, so a part must close while the same string is current.
  std::size_t author_at = 0;
  std::size_t title_at = 0;
  int author = 0;
  int title = 0;
  bool have_author = false;
  bool have_title = false;
  std::string_view notes[2];  // the notes of the citation that follows
  for (const model::Event& event : content.events) {
    const std::string_view text = content.TextOf(event);
    switch (event.kind) {
      case Ev::Text:
      case Ev::Address:
        // Line feeds and tabs are dropped here, not turned into spaces. The cast keeps bytes from
        // 0x80 up, which a signed char would make negative and so lose, breaking UTF-8 text.
        for (const char c : text)
          if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) into->push_back(c);
        break;
      // Only the target is taken here; the link's wording arrives as its own text events. Links
      // inside annotations are listed too.
      case Ev::LinkOpen: parts.links.emplace_back(text); break;
      case Ev::CiteNote: notes[event.value & 1] = text; break;
      case Ev::Citation:
        cite(*into, cite::Call{event.value, text, notes[0], notes[1]});
        // Cleared so that a later citation without notes does not repeat these.
        notes[0] = notes[1] = {};
        break;
      // A value of 0 gives one space, a value of 2 gives three.
      case Ev::LineBreak: into->append(event.value + 1u, ' '); break;
      case Ev::PartOpen: {
        const auto part = static_cast<Part>(event.value);
        if (part == Part::Annotation || part == Part::HiddenAnnotation) {
          // Several annotations are joined by a space into one string, and the last one opened
          // decides whether it counts as hidden.
          if (parts.has_annotation) parts.annotation.push_back(' ');
          parts.has_annotation = true;
          parts.annotation_hidden = part == Part::HiddenAnnotation;
          into = &parts.annotation;
        } else if (part == Part::Author && author++ == 0) {
          author_at = into->size();
        } else if (part == Part::Title && title++ == 0) {
          title_at = into->size();
        }
        break;
      }
      case Ev::PartClose: {
        const auto part = static_cast<Part>(event.value);
        if (part == Part::Annotation || part == Part::HiddenAnnotation) {
          into = &parts.text;
        } else if (part == Part::Author && --author == 0 && !have_author) {
          parts.author = into->substr(author_at);
          have_author = true;
        } else if (part == Part::Title && --title == 0 && !have_title) {
          parts.title = into->substr(title_at);
          have_title = true;
        }
        break;
      }
      default: break;
    }
  }
  return parts;
}

std::string Document(Run& run, const model::Bibliography& bibliography) {
  html::Citations citations(bibliography);
  // Reporting also empties the list, so calling this after each text gives the console the keys in
  // the order of the texts, without repeating earlier ones.
  const auto report = [&run, &citations] { html::ReportMissing(run, citations.missing); };
  // A mark's plain text: a citation in it shows its keys.
  const CitationText keys = [](std::string& out, const cite::Call& call) { out.append(call.keys); };
  std::vector<std::string> marks;
  marks.reserve(bibliography.entries.size());
  for (std::size_t i = 0; i < bibliography.entries.size(); ++i) {
    std::string mark = Plain(bibliography.View(bibliography.entries[i].mark), keys).text;
    // An entry whose mark has no plain text gets its number instead, so a citation of it has
    // something to show.
    marks.push_back(mark.empty() ? std::to_string(html::NumberOf(bibliography, i)) : std::move(mark));
  }
  // Citations as the page words them, without its links; the marks they
  // show share an allowance as the page's do, past which a citation shows
  // the entry's number.
  class PlainCitation final : public cite::Sink {
   public:
    // Holds references only and is made anew for each citation; the allowance it draws on belongs
    // to Document and so runs down over all plain texts together.
    PlainCitation(std::string& out, const model::Bibliography& bibliography, const std::vector<std::string>& marks,
                  MarksAllowance& marks_left)
        : out_(out), bibliography_(bibliography), marks_(marks), marks_left_(marks_left) {}
    void Text(std::string_view text) override { out_.append(text); }
    void Open(std::size_t) override {}
    void Close() override {}
    void Mark(std::size_t entry) override {
      // A refused mark leaves the allowance as it was, so a shorter one may still fit: with 10
      // bytes left, a mark of 12 shows its number instead, and a following mark of 8 is shown and
      // leaves 2. Numbers are not counted.
      if (marks_left_.Take(marks_[entry].size())) {
        out_ += marks_[entry];
      } else {
        out_ += std::to_string(html::NumberOf(bibliography_, entry));
      }
    }
    // Keeps no list: the keys reported are those html::Citations noted while making the HTML.
    void Missing(std::string_view) override { out_ += '?'; }

   private:
    std::string& out_;
    const model::Bibliography& bibliography_;
    const std::vector<std::string>& marks_;
    MarksAllowance& marks_left_;
  };
  // One writer for the whole document, because in some styles a work's first citation reads
  // differently from later ones. Making it anew per text, or changing the order in which texts are
  // made, could change the wording.
  cite::Writer words(bibliography);
  MarksAllowance marks_left(bibliography);
  const CitationText cite = [&](std::string& out, const cite::Call& call) {
    PlainCitation sink(out, bibliography, marks, marks_left);
    words.Write(call, sink);
  };
  const bool shows_marks = citations.ShowsMarks();

  std::string out;
  // The document takes about twice the text it was read from; room made
  // once saves copying it as it grows.
  out.reserve(2 * bibliography.source_size + 4096);
  Writer w(out);
  w.Open('{');
  w.Key("citation_style");
  w.String(model::CitationStyleName(bibliography.citation_style));
  // Section titles first, as the page makes them.
  const std::vector<std::string> ids = html::SectionIds(bibliography);
  w.Key("sections");
  w.OpenValue('[');
  for (std::size_t j = 0; j < bibliography.sections.size(); ++j) {
    const model::Section& section = bibliography.sections[j];
    const std::string title_html = html::EntryHtml(bibliography.View(section.title), citations);
    report();
    w.OpenValue('{');
    w.Key("label");
    w.String(section.label);
    w.Key("id");
    w.String(ids[j]);
    w.Key("title");
    w.String(Plain(bibliography.View(section.title), cite).text);
    w.Key("title_html");
    w.String(title_html);
    w.Key("first_entry");
    // An index into "entries" counted from 0, not an entry's "number". A section that holds
    // nothing may stand at the end, with the count of entries here.
    w.Number(section.first_entry);
    w.Close('}');
  }
  w.Close(']');
  w.Key("entries");
  w.OpenValue('[');
  for (std::size_t i = 0; i < bibliography.entries.size(); ++i) {
    const model::Entry& entry = bibliography.entries[i];
    const std::string entry_html = html::EntryHtml(bibliography.View(entry.content), citations);
    report();
    // Made once and used for all the plain members below; a second call would run the citations
    // again, taking more of the allowance and counting the works as cited already.
    const PlainParts parts = Plain(bibliography.View(entry.content), cite);
    w.OpenValue('{');
    w.Key("number");
    w.Number(html::NumberOf(bibliography, i));
    // Written only when true, so a reader must take its absence as false.
    if (entry.repeat) {
      w.Key("repeat");
      w.Bool(true);
    }
    w.Key("key");
    w.String(entry.key);
    w.Key("label");
    // Null tells an entry without a label from one whose label is empty.
    if (entry.has_label) {
      w.String(entry.label);
    } else {
      w.Null();
    }
    w.Key("mark");
    // marks[i] holds at least a number even in author-year styles, so the style has to be asked
    // before it is shown.
    w.String(shows_marks ? std::string_view(marks[i]) : std::string_view());
    w.Key("mark_html");
    // The view may last only until the next call on citations; String copies it into the document
    // at once.
    w.String(citations.MarkOf(i));
    if (const model::AuthorYearText& names = bibliography.AuthorYearOf(entry); names.Any()) {
      w.Key("cite_short");
      w.String(names.cite_short);
      w.Key("cite_long");
      w.String(names.cite_long);
      w.Key("year");
      w.String(names.year);
    }
    w.Key("section");
    if (entry.section == model::kNoSection) {
      w.Null();
    } else {
      w.Number(entry.section);
    }
    w.Key("html");
    w.String(entry_html);
    w.Key("text");
    w.String(parts.text);
    w.Key("links");
    w.OpenValue('[');
    for (const std::string& link : parts.links) w.String(link);
    w.Close(']');
    w.Key("author");
    w.String(parts.author);
    w.Key("title");
    w.String(parts.title);
    w.Key("annotation");
    if (parts.has_annotation) {
      w.String(parts.annotation);
    } else {
      w.Null();
    }
    w.Key("annotation_hidden");
    w.Bool(parts.annotation_hidden);
    const model::BibRecord& record = entry.Record();
    if (!record.type.empty()) {
      w.Key("type");
      w.String(record.type);
    }
    if (!record.fields.empty()) {
      w.Key("fields");
      w.OpenValue('[');
      // Pairs instead of an object keep repeated field names apart as well as their order.
      for (const auto& [name, value] : record.fields) {
        w.OpenValue('[');
        w.String(name);
        w.String(value);
        w.Close(']');
      }
      w.Close(']');
    }
    const model::Extras& extras = record.extras;
    if (!extras.links.empty()) {
      w.Key("field_links");
      w.OpenValue('[');
      for (const model::EntryLink& link : extras.links) {
        w.OpenValue('{');
        w.Key("label");
        w.String(link.label);
        w.Key("href");
        w.String(link.href);
        w.Close('}');
      }
      w.Close(']');
    }
    if (!extras.abstract.Empty()) {
      w.Key("abstract");
      // Runs after the entry's content, so its citations draw on the allowance that content left
      // and count works cited there as already cited.
      w.String(Plain(extras.abstract, cite).text);
    }
    if (!record.names.empty()) {
      w.Key("names");
      w.OpenValue('{');
      // The record's own lists decide whether "names" appears at all; once it does, the lists in
      // extras replace them if there are any.
      for (const model::NameList& list : extras.names.empty() ? record.names : extras.names) {
        w.Key(list.field);
        w.OpenValue('[');
        for (const model::Name& name : list.names) {
          w.OpenValue('[');
          // All four parts are written, empty ones as "", so that each keeps its position in the
          // array.
          for (const std::string* part : {&name.first, &name.von, &name.last, &name.jr}) w.String(*part);
          w.Close(']');
        }
        w.Close(']');
      }
      w.Close('}');
    }
    if (!record.source.empty()) {
      w.Key("source");
      w.String(record.source);
    }
    w.Close('}');
  }
  w.Close(']');
  w.Close('}');
  out += '\n';
  return out;
}

}  // namespace json

void WriteJsonPage(Run& run, const PageTarget& target, const model::Bibliography& bibliography) {
  // The text is complete, and missing keys are reported, before the target is touched.
  const std::string document = json::Document(run, bibliography);
  WriteBarePage(run, target, [&](PageSink& out) { out.Put(document); });
}

}  // namespace quillmark
