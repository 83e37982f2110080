#include "writer.h"

#include "citations.h"
#include "page_file.h"
#include "page_template.h"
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
Text SectionTitle(std::int32_t slot) { return ResolveCitations(ConvertEntry(Books[slot].Title)); }

void SectionRow(PageOut& out, std::string_view start, std::int32_t slot, std::string_view end) {
  const Text title = SectionTitle(slot);
  out.Put(start);
  out.Put(Books[slot].Anchor);
  out.Put("\">");
  out.Put(title);
  out.Line(end);
}

void WriteAll(LineReader& tpl, PageOut& out) {
  Text line;
  while (!tpl.AtEnd()) {
    tpl.ReadLine(line);
    out.Line(line);
  }
  tpl.Close();

  const std::int32_t last = CurBook - 1;
  for (std::int32_t slot = 1; slot <= last; ++slot) {
    if (IsSection(Books[slot]))
      SectionRow(out, "<tr><td bgcolor=\"white\"><li><a class=\"int\" href=\"#", slot, "</a></td></tr>");
  }
  for (std::int32_t slot = 1; slot <= last; ++slot) {
    if (IsSection(Books[slot])) {
      SectionRow(out, "<tr><td bgcolor=\"white\"><h2><a class=\"int\" name=\"", slot, "</a></h2></td></tr>");
      continue;
    }
    // Each entry row is written once, so its text can leave the table now.
    Text html = ResolveCitations(std::move(Books[slot].Html));
    out.Put("<tr><td>");
    PutNumbered(out, html, std::to_string(Books[slot].Number));
    out.Line("</td></tr>\n");
    GiveBack(std::move(html));
  }
  out.Line("</html>   \t");
}

}  // namespace

void WritePageBody(LineReader& tpl, std::string& page) {
  PageOut out(page, nullptr);
  WriteAll(tpl, out);
}

void WritePage() {
  PageFile file(OutFileName, {{InFileName, "input"}, {TplFileName, "template"}});
  LineReader tpl = OpenTemplate(TplFileName, TplNamed);
  std::string buffer;
  PageOut out(buffer, &file);
  WriteAll(tpl, out);
  out.Flush();
  file.Commit();
  ConsoleLine("--Work complete. Good luck!");
}

}  // namespace quillmark
