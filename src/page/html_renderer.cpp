#include "page/html_renderer.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <unordered_set>

#include "input/charset.h"
#include "page/entry_extras.h"
#include "run/run_state.h"

namespace quillmark {

namespace html {

namespace {

using model::Ev;
using model::Part;
using model::Style;


struct Element {
  std::string_view open;
  std::string_view close;
};

Element ElementOf(Style style) {
  switch (style) {
    case Style::Italic: return {"<i>", "</i>"};
    case Style::Upright: return {"<span style=\"font-style:normal\">", "</span>"};
    case Style::Bold: return {"<b>", "</b>"};
    case Style::SmallCaps: return {"<span style=\"font-variant:small-caps\">", "</span>"};
    case Style::Sans: return {"<span style=\"font-family:sans-serif\">", "</span>"};
    case Style::Code: return {"<code>", "</code>"};
    case Style::Underline: return {"<u>", "</u>"};
    case Style::Superscript: return {"<sup>", "</sup>"};
    case Style::Subscript: return {"<sub>", "</sub>"};
    case Style::None: break;
  }
  return {};
}

// The bytes that go onto the page as they are, wherever they stand.
constexpr std::array<bool, 256> kAsIs = [] {
  std::array<bool, 256> as_is{};
  for (std::size_t c = 0x20; c < as_is.size(); ++c) as_is[c] = c != 0x7F;
  for (const char c : std::string_view("-&<>\"")) as_is[static_cast<unsigned char>(c)] = false;
  return as_is;
}();

void Append(std::string& out, std::string_view text, bool in_comment, bool attribute) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Text is mostly letters: a run of them is copied at once.
    std::size_t run = i;
    while (run < text.size() && kAsIs[static_cast<unsigned char>(text[run])]) ++run;
    if (run != i) {
      out.append(text.data() + i, run - i);
      i = run;
      if (i == text.size()) break;
    }
    const char c = text[i];
    switch (c) {
      case '-': out += in_comment ? "&#45;" : "-"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out.push_back(c);
    }
  }
}

}  // namespace

void AppendText(std::string& out, std::string_view text, bool in_comment) { Append(out, text, in_comment, false); }

void AppendAttribute(std::string& out, std::string_view text, bool in_comment) {
  Append(out, text, in_comment, true);
}

void AppendInline(std::string& out, model::InlineView content, const CitationWriter& cite,
                  bool inside_link) {
  int hidden = 0;
  int link = inside_link ? 1 : 0;
  std::string_view notes[2];  // the notes of the citation that follows
  for (const model::Event& event : content.events) {
    const std::string_view text = content.TextOf(event);
    switch (event.kind) {
      case Ev::Text: AppendText(out, text, hidden > 0); break;
      case Ev::Address: AppendAttribute(out, text, hidden > 0); break;
      case Ev::StyleOpen: out += ElementOf(static_cast<Style>(event.value)).open; break;
      case Ev::StyleClose: out += ElementOf(static_cast<Style>(event.value)).close; break;
      case Ev::LinkOpen:
        if (link++ > 0) break;
        out += "<a class=\"ext\" href=\"";
        AppendAttribute(out, text, hidden > 0);
        out += "\">";
        break;
      case Ev::LinkClose:
        if (--link == 0) out += "</a>";
        break;
      case Ev::CiteNote: notes[event.value & 1] = text; break;
      case Ev::Citation:
        cite(out, cite::Call{event.value, text, notes[0], notes[1]}, link == 0);
        notes[0] = notes[1] = {};
        break;
      case Ev::LineBreak:
        for (int k = 0; k <= event.value; ++k) out += "<br>";
        break;
      case Ev::MathOpen:
      case Ev::MathClose: break;
      case Ev::PartOpen:
        if (event.value == static_cast<std::uint8_t>(Part::Annotation)) out += "<div class=\"bibannote\">";
        if (event.value == static_cast<std::uint8_t>(Part::HiddenAnnotation)) out += "<!--", ++hidden;
        if (event.value == static_cast<std::uint8_t>(Part::Highlight)) out += "<strong>";
        break;
      case Ev::PartClose:
        if (event.value == static_cast<std::uint8_t>(Part::Annotation)) out += "</div>";
        if (event.value == static_cast<std::uint8_t>(Part::HiddenAnnotation)) out += "-->", --hidden;
        if (event.value == static_cast<std::uint8_t>(Part::Highlight)) out += "</strong>";
        break;
    }
  }
}

std::string MarkHtml(bool has_label, model::InlineView label) {
  if (!has_label) return {};
  // A mark is text: a citation inside a label shows its keys. A mark may
  // stand in a hidden annotation's comment, which two hyphens would end.
  std::string html;
  std::vector<std::size_t> keys_at;  // where each citation's keys start and end
  AppendInline(html, label, [&](std::string& out, const cite::Call& call, bool) {
    keys_at.push_back(out.size());
    AppendAttribute(out, call.keys, true);
    keys_at.push_back(out.size());
  });
  std::string mark;
  std::size_t next = 0;
  for (std::size_t i = 0; i < html.size(); ++i) {
    const std::size_t stop = next < keys_at.size() ? keys_at[next] : html.size();
    if (i == stop) {
      mark.append(html, i, keys_at[next + 1] - i);
      i = keys_at[next + 1] - 1;
      next += 2;
    } else if (html[i] == '-' && i + 1 < stop && html[i + 1] == '-') {
      mark += "-&#45;";
      ++i;
    } else {
      mark.push_back(html[i]);
    }
  }
  return mark;
}

Citations::Citations(const model::Bibliography& bibliography)
    : bibliography_(bibliography), marks_left_(bibliography), text_(bibliography) {
  mark_ends_.reserve(bibliography.entries.size());
  numbers_.reserve(bibliography.entries.size());
  for (std::size_t i = 0; i < bibliography.entries.size(); ++i) {
    const model::Entry& entry = bibliography.entries[i];
    if (entry.has_label) marks_ += MarkHtml(true, bibliography.View(entry.mark));
    mark_ends_.push_back(marks_.size());
    numbers_.push_back(static_cast<std::uint32_t>(NumberOf(bibliography, i)));  // four billion entries at most
  }
}

std::string_view Citations::NumberText(std::size_t i) const {
  const auto [end, error] = std::to_chars(number_, number_ + sizeof number_, numbers_[i]);
  return {number_, static_cast<std::size_t>(end - number_)};
}

std::string_view Citations::MarkOf(std::size_t i) const {
  if (!ShowsMarks()) return {};
  const std::string_view mark = MarkHtmlOf(i);
  return mark.empty() ? NumberText(i) : mark;
}

namespace {

// A citation's pieces as HTML: each cited work a link to its entry.
class HtmlCitation final : public cite::Sink {
 public:
  HtmlCitation(std::string& out, bool linked, const Citations& citations, MarksAllowance& marks_left,
               std::vector<std::string>& missing)
      : out_(out), linked_(linked), citations_(citations), marks_left_(marks_left), missing_(missing) {}
  void Text(std::string_view text) override { AppendText(out_, text, false); }
  void Open(std::size_t entry) override {
    if (!linked_) return;
    out_ += "<a class=\"ext\" href=\"#";
    out_ += citations_.NumberText(entry);
    out_ += "\">";
  }
  void Close() override {
    if (linked_) out_ += "</a>";
  }
  void Mark(std::size_t entry) override {
    const std::string_view mark = citations_.MarkHtmlOf(entry);
    if (!mark.empty() && marks_left_.Take(mark.size())) {
      out_ += mark;
    } else {
      out_ += citations_.NumberText(entry);
    }
  }
  void Missing(std::string_view key) override {
    missing_.emplace_back(key);
    out_ += '?';
  }

 private:
  std::string& out_;
  bool linked_;
  const Citations& citations_;
  MarksAllowance& marks_left_;
  std::vector<std::string>& missing_;
};

}  // namespace

void Citations::Write(std::string& out, const cite::Call& call, bool linked) {
  HtmlCitation sink(out, linked, *this, marks_left_, missing);
  text_.Write(call, sink);
}

std::size_t NumberOf(const model::Bibliography& bibliography, std::size_t i) {
  const std::size_t number = bibliography.entries[i].number;
  return number != 0 ? number : i + 1;
}

std::string EntryHtml(model::InlineView content, Citations& citations, bool inside_link) {
  std::string html;
  html.reserve(content.text.size() + content.text.size() / 4);
  AppendInline(html, content, citations.Writer(), inside_link);
  return html;
}

std::string DebugHtml(model::InlineView content) {
  std::string html;
  AppendInline(html, content, [](std::string& out, const cite::Call& call, bool) {
    out += "\\cite{";
    AppendText(out, call.keys, false);
    out += "}";
  });
  return html;
}

void Rows::End() {
  utf8_ += "\r\n";
  if (page_ != charset::PageCharset::Utf8 && charset::IsAscii(utf8_)) {
    out_.Put(utf8_);  // the same bytes in Windows-1251
  } else {
    converted_.clear();
    charset::AppendUtf8ForPage(converted_, utf8_, page_);
    out_.Put(converted_);
  }
  utf8_.clear();
}

void ReportMissing(Run& run, std::vector<std::string>& missing) {
  for (const std::string& key : missing) run.console.Error(101, 0, "Book not found: " + key + ".");
  missing.clear();
}

void CopyTemplate(LineReader& tpl, PageSink& out) {
  Text line;
  while (!tpl.AtEnd()) {
    tpl.ReadLine(line);
    out.Put(line);
    out.Put("\r\n");
  }
  tpl.Close();
}

std::vector<std::string> SectionIds(const model::Bibliography& bibliography) {
  std::vector<std::string> ids;
  ids.reserve(bibliography.sections.size());
  // The ids taken so far, as views of ids' strings: the vector never grows
  // past its room, so they stay where they are. (The key index would be
  // faster, but its 40-byte slots weigh 3 MiB more for 100,000 sections.)
  std::unordered_set<std::string_view> taken;
  taken.reserve(bibliography.sections.size());
  for (std::size_t j = 0; j < bibliography.sections.size(); ++j) {
    const model::Section& section = bibliography.sections[j];
    const std::string_view label = section.label;
    const auto position = [&] { return std::to_string(section.first_entry + j + 1); };
    bool usable = !label.empty() && label.size() < 256;
    bool digits = true;
    for (const char c : label) {
      const auto b = static_cast<unsigned char>(c);
      if (b <= ' ' || c == '"' || c == '<' || c == '>' || c == '&' || c == '\'' || b == 0x7F) usable = false;
      if (c < '0' || c > '9') digits = false;
    }
    std::string id = usable && !digits ? std::string(label) : "section-" + position();
    while (taken.count(id) != 0) id += "-" + position();
    ids.push_back(std::move(id));
    taken.insert(ids.back());
  }
  return ids;
}

PageBody::PageBody(Run& run, const model::Bibliography& bibliography)
    : run_(run),
      bibliography_(bibliography),
      citations_(bibliography),
      ids_(SectionIds(bibliography)),
      extras_{run.settings.Buttons, run.settings.Abstract, run.settings.Source, run.settings.Coins} {}

std::string PageBody::Title(std::size_t section) {
  std::string title = EntryHtml(bibliography_.View(bibliography_.sections[section].title), citations_);
  ReportMissing(run_, citations_.missing);
  return title;
}

void PageBody::AppendContentsLink(std::string& row, std::size_t section) {
  row += "<a class=\"int\" href=\"#";
  row += ids_[section];
  row += "\">";
  AppendInline(row, bibliography_.View(bibliography_.sections[section].title), citations_.Writer(), true);
  citations_.missing.clear();
  row += "</a>";
}

void PageBody::AppendId(std::string& row, std::size_t entry) const {
  if (bibliography_.entries[entry].repeat) return;
  row += " id=\"";
  row += citations_.NumberText(entry);
  row += "\"";
}

void PageBody::AppendEntryText(std::string& row, std::size_t entry) {
  const model::Entry& e = bibliography_.entries[entry];
  AppendInline(row, bibliography_.View(e.content), citations_.Writer());
  ReportMissing(run_, citations_.missing);
  if (extras_.Any()) {
    AppendExtras(row, e, extras_, bibliography_.language, citations_.Writer());
    ReportMissing(run_, citations_.missing);
  }
}

void PageBody::PutScripts(Rows& rows) const {
  if (!extras_.source) return;
  rows.row() += kCopyButtonScript;
  rows.End();
}

}  // namespace html

void WriteLatexHtmlPage(Run& run, const PageTarget& target, const model::Bibliography& bibliography) {
  WritePageThrough(run, target, run.settings.Page(), [&](LineReader& tpl, PageSink& out) {
    html::CopyTemplate(tpl, out);
    html::PageBody body(run, bibliography);
    // Section titles are made once, for both of their rows.
    std::vector<std::string> titles;
    titles.reserve(bibliography.sections.size());
    for (std::size_t j = 0; j < bibliography.sections.size(); ++j) titles.push_back(body.Title(j));
    html::Rows rows(out, run.settings.Page());
    for (std::size_t j = 0; j < titles.size(); ++j) {
      rows.row() += "<tr><td><ul><li>";
      body.AppendContentsLink(rows.row(), j);
      rows.row() += "</li></ul></td></tr>";
      rows.End();
    }
    html::Citations& citations = body.citations();
    body.Walk(
        [&](std::size_t j) {
          rows.row() += "<tr><td><h2 id=\"";
          rows.row() += body.Id(j);
          rows.row() += "\">";
          rows.row() += titles[j];
          rows.row() += "</h2></td></tr>";
          rows.End();
        },
        [&](std::size_t i) {
          rows.row() += "<tr><td><div class=\"bibtitle\"><a";
          body.AppendId(rows.row(), i);
          rows.row() += " class=\"int\">";
          // Author-year styles print no label: the anchor stays, empty.
          if (citations.ShowsMarks()) {
            rows.row() += "[";
            rows.row() += citations.MarkOf(i);
            rows.row() += "]</a> ";
          } else {
            rows.row() += "</a>";
          }
          body.AppendEntryText(rows.row(), i);
          rows.row() += "</div></td></tr>";
          rows.End();
        });
    rows.row() += "</table>";
    rows.End();
    body.PutScripts(rows);
    for (const std::string_view closing : {"</body>", "</html>"}) {
      rows.row() += closing;
      rows.End();
    }
  });
}

}  // namespace quillmark
