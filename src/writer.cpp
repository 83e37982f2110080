#include "writer.h"

#include "citations.h"
#include "page_file.h"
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

void WriteAll(Run& run, LineReader& tpl, PageOut& out) {
  Text line;
  while (!tpl.AtEnd()) {
    tpl.ReadLine(line);
    out.Line(line);
  }
  tpl.Close();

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

void WritePage(Run& run, const PageTarget& target) {
  if (target.memory != nullptr) {
    LineReader tpl(target.memory_template);
    PageOut out(*target.memory, nullptr);
    WriteAll(run, tpl, out);
  } else {
    PageFile file(run.settings.OutFileName);
    LineReader tpl = LineReader::Open(run.settings.TplFileName, "template file");
    std::string buffer;
    PageOut out(buffer, &file);
    WriteAll(run, tpl, out);
    out.Flush();
    file.Commit();
  }
  run.console.Line("--Work complete. Good luck!");
}

}  // namespace quillmark
