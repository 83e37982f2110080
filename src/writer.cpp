#include "writer.h"

#include <deque>
#include <unordered_set>

#include "charset.h"
#include "citations.h"
#include "page_file.h"
#include "page_template.h"
#include "reader.h"
#include "spare_buffers.h"
#include "text_rules.h"

namespace quillmark {

namespace {

// Collects page bytes and hands them to the file in large pieces.
class PageOut {
 public:
  PageOut(std::string& buffer, PageFile* file) : buffer_(buffer), file_(file) {}
  void Put(std::string_view bytes) {
    if (file_ != nullptr && bytes.size() >= kFlushAt) {
      // A huge row goes straight to the file rather than through a copy.
      Flush();
      file_->Write(bytes);
      return;
    }
    buffer_.append(bytes);
    if (file_ != nullptr && buffer_.size() >= kFlushAt) Flush();
  }
  void Line(std::string_view bytes) {
    Put(bytes);
    Put("\r\n");
  }
  void Flush() {
    if (file_ == nullptr) return;
    file_->Write(buffer_);
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kFlushAt = 1 << 20;
  std::string& buffer_;
  PageFile* file_;
};

bool IsSection(const RBook& book) { return book.Key == SectionMarker; }

// Puts html with every "&Index;" replaced by number. A number is digits,
// which can never form the placeholder with the bytes around it, so the
// places to replace are those that html has.
void PutNumbered(PageOut& out, std::string_view html, std::string_view number) {
  static constexpr Finder kFindIndex(IndexPlaceholder);
  std::size_t from = 0;
  for (std::size_t at = kFindIndex.In(html); at != std::string_view::npos; at = kFindIndex.In(html, from)) {
    out.Put(html.substr(from, at - from));
    out.Put(number);
    from = at + IndexPlaceholder.size();
  }
  out.Put(html.substr(from));
}

// A section title as the page shows it.
Text SectionTitle(Run& run, std::int32_t slot) {
  return LinkCitations(run, ConvertAndRecord(run, run.table[slot].Title));
}

void SectionRow(Run& run, PageOut& out, std::string_view start, std::int32_t slot, std::string_view end) {
  const Text title = SectionTitle(run, slot);
  out.Put(start);
  out.Put(run.table[slot].Anchor);
  out.Put("\">");
  out.Put(title);
  out.Line(end);
}

void CopyTemplate(LineReader& tpl, PageOut& out) {
  Text line;
  while (!tpl.AtEnd()) {
    tpl.ReadLine(line);
    out.Line(line);
  }
  tpl.Close();
}

void WriteAll(Run& run, LineReader& tpl, PageOut& out) {
  CopyTemplate(tpl, out);

  const BookTable& table = run.table;
  const std::int32_t last = table.CurBook() - 1;
  for (std::int32_t slot = 1; slot <= last; ++slot) {
    if (IsSection(table[slot]))
      SectionRow(run, out, "<tr><td bgcolor=\"white\"><li><a class=\"int\" href=\"#", slot, "</a></td></tr>");
  }
  for (std::int32_t slot = 1; slot <= last; ++slot) {
    if (IsSection(table[slot])) {
      SectionRow(run, out, "<tr><td bgcolor=\"white\"><h2><a class=\"int\" name=\"", slot,
                 "</a></h2></td></tr>");
      continue;
    }
    // Each entry row is written once, so its text can leave the table now.
    Text html = LinkCitations(run, run.table.TakeHtml(slot));
    out.Put("<tr><td>");
    PutNumbered(out, html, std::to_string(table[slot].Number));
    out.Line("</td></tr>\n");
    run.scratch.spares.GiveBack(std::move(html));
  }
  out.Line("</html>   \t");
}

}  // namespace

Text LinkCitations(Run& run, Text text) {
  ResolvedCitations resolved = ResolveCitations(std::move(text), run.table, run.scratch.spares);
  for (const Text& key : resolved.missing) {
    std::string message = "Book not found: ";
    message.append(key);
    message.push_back('.');
    run.console.Error(101, 0, message);
  }
  return std::move(resolved.text);
}

namespace {

// Opens the target, lets write fill the page, and puts the page in place.
template <typename Write>
void WriteTo(Run& run, const PageTarget& target, Write write) {
  if (target.memory != nullptr) {
    LineReader tpl(target.memory_template);
    PageOut out(*target.memory, nullptr);
    write(tpl, out);
  } else {
    const Settings& settings = run.settings;
    PageFile file(settings.OutFileName, {{settings.InFileName, "input"}, {settings.TplFileName, "template"}});
    LineReader tpl = OpenTemplate(settings.TplFileName, settings.TplNamed);
    std::string buffer;
    PageOut out(buffer, &file);
    write(tpl, out);
    out.Flush();
    file.Commit();
  }
}

// ------------------------------------------------------------ the /latex page

// The charset of the /latex reading's page.
charset::PageCharset LatexPageCharset(const Settings& /*settings*/) {
  return charset::PageCharset::Windows1251;
}

// Rows are made in UTF-8 and written in the page's charset.
class LatexRows {
 public:
  LatexRows(PageOut& out, charset::PageCharset page) : out_(out), page_(page) {}
  void Put(std::string_view utf8) {
    row_.clear();
    charset::AppendUtf8ForPage(row_, utf8, page_);
    out_.Put(row_);
  }
  void Line(std::string_view utf8) {
    Put(utf8);
    out_.Put("\r\n");
  }

 private:
  PageOut& out_;
  charset::PageCharset page_;
  std::string row_;
};

// A section's id: its label when that is a usable one (not empty, no white
// space or quote, not all digits like an entry's, not taken), else "section-" and
// the slot number. The ids taken point into the sections' own texts.
std::string SectionId(std::string_view label, std::int32_t slot,
                      const std::unordered_set<std::string_view>& taken) {
  bool usable = !label.empty() && label.size() < 256;
  bool digits = true;
  for (const char c : label) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= ' ' || c == '"' || c == '<' || c == '>' || c == '&' || c == '\'' || b == 0x7F) usable = false;
    if (c < '0' || c > '9') digits = false;
  }
  std::string id = usable && !digits ? std::string(label) : "section-" + std::to_string(slot);
  while (taken.count(id) != 0) id += "-" + std::to_string(slot);
  return id;
}

void WriteLatexRows(Run& run, LineReader& tpl, PageOut& page, LatexReading& latex) {
  CopyTemplate(tpl, page);
  LatexRows out(page, LatexPageCharset(run.settings));
  const BookTable& table = run.table;
  const std::int32_t last = table.CurBook() - 1;
  // Section titles are read once, for both of their rows.
  struct Section {
    std::int32_t slot;
    std::string id;
    Text title;
  };
  std::vector<std::int32_t> section_slots;
  for (std::int32_t slot = 1; slot <= last; ++slot)
    if (IsSection(table[slot])) section_slots.push_back(slot);
  std::deque<Section> sections;  // a deque never moves them, so taken may point into their ids
  std::unordered_set<std::string_view> taken;
  taken.reserve(section_slots.size());
  for (const std::int32_t slot : section_slots) {
    Text title = LinkLatexCitations(run, latex, latex.Read(table[slot].Title).html);
    sections.push_back({slot, SectionId(table[slot].Anchor, slot, taken), std::move(title)});
    taken.insert(sections.back().id);
  }
  for (const Section& section : sections) {
    out.Put("<tr><td><ul><li><a class=\"int\" href=\"#");
    out.Put(section.id);
    out.Put("\">");
    out.Put(section.title);
    out.Line("</a></li></ul></td></tr>");
  }
  std::size_t next_section = 0;
  for (std::int32_t slot = 1; slot <= last; ++slot) {
    if (next_section < sections.size() && sections[next_section].slot == slot) {
      const Section& section = sections[next_section++];
      out.Put("<tr><td><h2 id=\"");
      out.Put(section.id);
      out.Put("\">");
      out.Put(section.title);
      out.Line("</h2></td></tr>");
      continue;
    }
    const std::string number = std::to_string(table[slot].Number);
    Text html = LinkLatexCitations(run, latex, run.table.TakeHtml(slot));
    out.Put("<tr><td><div class=\"bibtitle\"><a id=\"");
    out.Put(number);
    out.Put("\" class=\"int\">[");
    out.Put(latex.MarkOf(slot, number));
    out.Put("]</a> ");
    out.Put(html);
    out.Line("</div></td></tr>");
  }
  out.Line("</table>");
  out.Line("</body>");
  out.Line("</html>");
}

}  // namespace

void WritePage(Run& run, const PageTarget& target) {
  WriteTo(run, target, [&](LineReader& tpl, PageOut& out) { WriteAll(run, tpl, out); });
  run.console.Line("--Work complete. Good luck!");
}

Text LinkLatexCitations(Run& run, const LatexReading& latex, Text text) {
  ResolvedCitations resolved = ResolveLatexCitations(std::move(text), run.table, latex.marks);
  for (const Text& key : resolved.missing) run.console.Error(101, 0, "Book not found: " + key + ".");
  return std::move(resolved.text);
}

void WriteLatexPage(Run& run, const PageTarget& target, LatexReading& latex) {
  WriteTo(run, target, [&](LineReader& tpl, PageOut& out) { WriteLatexRows(run, tpl, out, latex); });
  latex.Report(run.console);
  run.console.Line("--Work complete. Good luck!");
}

}  // namespace quillmark
