#include "page/html_renderer.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include "base/workers.h"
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

void Citations::AppendNumber(std::string& out, std::size_t i) const {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, numbers_[i]);
  out.append(digits, static_cast<std::size_t>(end - digits));
}

void Citations::AppendMark(std::string& out, std::size_t i) const {
  if (!ShowsMarks()) return;
  const std::string_view mark = MarkHtmlOf(i);
  if (mark.empty()) {
    AppendNumber(out, i);
  } else {
    out += mark;
  }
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
    citations_.AppendNumber(out_, entry);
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
      citations_.AppendNumber(out_, entry);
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

Citations::Own::Own(const model::Bibliography& bibliography) : text(bibliography) {}

void Citations::WriteWith(Own& own, std::string& out, const cite::Call& call, bool linked) const {
  HtmlCitation sink(out, linked, *this, own.marks, own.missing);
  own.text.Write(call, sink);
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

void EndRow(std::string& utf8, std::string& out, charset::PageCharset page) {
  utf8 += "\r\n";
  if (page != charset::PageCharset::Utf8 && charset::IsAscii(utf8)) {
    out.swap(utf8);  // the same bytes in Windows-1251
  } else {
    out.clear();
    charset::AppendUtf8ForPage(out, utf8, page);
  }
  utf8.clear();
}

void Rows::End() {
  EndRow(utf8_, converted_, page_);
  out_.Put(converted_);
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
  citations_.AppendNumber(row, entry);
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

void PageBody::AppendEntryContent(std::string& row, std::size_t entry, const CitationWriter& cited) const {
  AppendInline(row, bibliography_.View(bibliography_.entries[entry].content), cited);
}

void PageBody::PutScripts(Rows& rows) const {
  if (!extras_.source) return;
  rows.row() += kCopyButtonScript;
  rows.End();
}

}  // namespace html

namespace {

// The opening of an entry's row up to its content: the anchor and the mark.
void AppendEntryRowStart(std::string& row, const html::PageBody& body, html::Citations& citations, std::size_t i) {
  row += "<tr><td><div class=\"bibtitle\"><a";
  body.AppendId(row, i);
  row += " class=\"int\">";
  // Author-year styles print no label: the anchor stays, empty.
  if (citations.ShowsMarks()) {
    row += "[";
    citations.AppendMark(row, i);
    row += "]</a> ";
  } else {
    row += "</a>";
  }
}

constexpr std::string_view kEntryRowEnd = "</div></td></tr>";

// The entry rows of the page, asked for in page order. A large batch of
// them is made ahead of the walk that writes them, on several threads, each
// writing citations with a state of its own. A batch for one thread, the
// rows of a page with extras or of a style whose first citation of a work
// shows more, and every row once the marks' allowance ran short, are made
// as they are asked for, citations as they come.
class EntryRowsAhead {
 public:
  EntryRowsAhead(Run& run, html::PageBody& body, const model::Bibliography& bibliography)
      : run_(run), body_(body), bibliography_(bibliography) {}

  std::string_view Row(std::size_t i) {
    if (i >= first_ + count_) Make(i);
    if (!shared_) {
      MakeRow(0, i, utf8_[0], nullptr);
      return rows_[0];
    }
    return rows_[i - first_];
  }

 private:
  void Make(std::size_t first) {
    const std::vector<model::Entry>& entries = bibliography_.entries;
    html::Citations& citations = body_.citations();
    std::size_t end = first;
    std::size_t bytes = 0;
    for (; end < entries.size() && bytes < Batch::kBytes && end - first < Batch::kEntries; ++end)
      bytes += entries[end].content.text_size;
    first_ = first;
    count_ = end - first;
    shared_ = run_.SharesBatch(count_, bytes) && !one_at_a_time_ && !citations.FirstCitationsDiffer() &&
              !body_.ShowsExtras();
    if (rows_.size() < (shared_ ? count_ : 1)) rows_.resize(shared_ ? count_ : 1);
    while (utf8_.size() < run_.workers.Count()) utf8_.emplace_back();
    if (!shared_) return;
    // The threads look keys up in the index, which only a batch that cites
    // makes: a large one costs as much memory as a bibliography's text.
    if (Cites(first_, end)) bibliography_.IndexKeys();
    if (taken_.size() < count_) taken_.resize(count_), missing_.resize(count_), refused_.resize(count_);
    while (own_.size() < run_.workers.Count()) own_.push_back(std::make_unique<html::Citations::Own>(bibliography_));
    // Each thread's marks take from a share of what is left, so that the
    // batch's rows hold no more marks than the allowance.
    for (const std::unique_ptr<html::Citations::Own>& own : own_) own->marks = citations.MarksShare(own_.size());
    run_.workers.RunEach(count_, [&](std::size_t k, std::size_t worker) {
      html::Citations::Own& own = *own_[worker];
      const std::size_t taken = own.marks.Taken();
      const std::size_t refused = own.marks.Refused();
      MakeRow(k, first_ + k, utf8_[worker], &own);
      taken_[k] = own.marks.Taken() - taken;
      refused_[k] = own.marks.Refused() != refused ? 1 : 0;
      missing_[k].swap(own.missing);
      own.missing.clear();
    });
    // The rows' marks, taken from the allowance in page order. A row whose
    // thread's share refused a mark is made again in its place; from the
    // first row the allowance does not cover, every row is.
    for (std::size_t k = 0; k < count_; ++k) {
      if (!one_at_a_time_ && !refused_[k]) {
        if (citations.TakeMarks(taken_[k])) {
          html::ReportMissing(run_, missing_[k]);
          continue;
        }
        one_at_a_time_ = true;
      }
      MakeRow(k, first_ + k, utf8_[0], nullptr);
    }
  }

  // Whether the contents of entries from first to end hold a citation.
  bool Cites(std::size_t first, std::size_t end) const {
    for (std::size_t i = first; i < end; ++i) {
      for (const model::Event& event : bibliography_.View(bibliography_.entries[i].content).events)
        if (event.kind == model::Ev::Citation) return true;
    }
    return false;
  }

  // Makes entry i's row into rows_[k]; its citations are written with own's
  // state, or without it with the page's, which reports what they miss.
  void MakeRow(std::size_t k, std::size_t i, std::string& utf8, html::Citations::Own* own) {
    html::Citations& citations = body_.citations();
    utf8.clear();
    AppendEntryRowStart(utf8, body_, citations, i);
    if (own != nullptr) {
      body_.AppendEntryContent(utf8, i, [&](std::string& out, const cite::Call& call, bool linked) {
        citations.WriteWith(*own, out, call, linked);
      });
    } else {
      body_.AppendEntryText(utf8, i);
    }
    utf8 += kEntryRowEnd;
    html::EndRow(utf8, rows_[k], run_.settings.Page());
  }

  Run& run_;
  html::PageBody& body_;
  const model::Bibliography& bibliography_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  bool shared_ = false;            // the batch's rows are made ahead
  std::vector<std::string> rows_;  // the batch's rows, as the page takes them
  std::vector<std::string> utf8_;  // a row being made, one for each worker
  // Rows made ahead: what their marks took, whether their thread's share
  // refused one, the keys they cited in vain; each worker's state.
  std::vector<std::size_t> taken_;
  std::vector<char> refused_;  // not vector<bool>: threads write neighbours
  std::vector<std::vector<std::string>> missing_;
  std::vector<std::unique_ptr<html::Citations::Own>> own_;
  bool one_at_a_time_ = false;  // the marks' allowance ran short
};

}  // namespace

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
    EntryRowsAhead rows_ahead(run, body, bibliography);
    body.Walk(
        [&](std::size_t j) {
          rows.row() += "<tr><td><h2 id=\"";
          rows.row() += body.Id(j);
          rows.row() += "\">";
          rows.row() += titles[j];
          rows.row() += "</h2></td></tr>";
          rows.End();
        },
        [&](std::size_t i) { out.Put(rows_ahead.Row(i)); });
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
