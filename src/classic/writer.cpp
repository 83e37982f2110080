#include "classic/writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "input/charset.h"
#include "classic/citations.h"
#include "classic/entry_chain.h"
#include "page/page_charset.h"
#include "page/page_file.h"
#include "page/page_template.h"
#include "base/spare_buffers.h"
#include "base/workers.h"
#include "classic/text_rules.h"

namespace quillmark {

namespace {

// Collects page bytes and hands them to the file in large pieces, or keeps
// the whole page in memory.
class PageOut {
 public:
  explicit PageOut(std::string& page) : page_(&page) {}
  explicit PageOut(PageFile& file) : file_(&file), buffer_(std::make_unique_for_overwrite<char[]>(kBuffer)) {}
  // Inlined into the rows' writing: most pieces are a few bytes.
  void Put(std::string_view bytes) {
    if (file_ == nullptr) {
      page_->append(bytes);
    } else if (bytes.size() <= kBuffer - used_) {
      std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
    } else {
      PutPastTheBuffer(bytes);
    }
  }
  void Line(std::string_view bytes) {
    Put(bytes);
    Put("\r\n");
  }
  void Flush() {
    if (file_ == nullptr || used_ == 0) return;
    file_->Write(std::string_view(buffer_.get(), used_));
    used_ = 0;
  }

 private:
  void PutPastTheBuffer(std::string_view bytes) {
    Flush();
    if (bytes.size() >= kBuffer) {
      // A huge row goes straight to the file rather than through a copy.
      file_->Write(bytes);
      return;
    }
    std::memcpy(buffer_.get(), bytes.data(), bytes.size());
    used_ = bytes.size();
  }
  // Small enough that the buffer's pages are touched once and then reused:
  // a page of a few hundred KiB would otherwise fault its whole size in.
  static constexpr std::size_t kBuffer = 1 << 16;
  std::string* page_ = nullptr;
  PageFile* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

// A row this long is linked in place: a second copy of it would cost more
// memory than the one kept buffer saves time.
constexpr std::size_t kHugeRow = std::size_t{1} << 20;

bool IsSection(const RBook& book) { return book.Key == SectionMarker; }

// What stands around an entry's text in its row.
constexpr std::string_view kRowStart = "<tr><td>";
constexpr std::string_view kRowEnd = "</td></tr>\n\r\n";

// A console line for every key a text cited in vain; the list is emptied.
void ReportMissing(Run& run, std::vector<Text>& missing) {
  for (const Text& key : missing) {
    std::string message = "Book not found: ";
    message.append(key);
    message.push_back('.');
    run.console.Error(101, 0, message);
  }
  missing.clear();
}

constexpr Finder kFindIndex(IndexPlaceholder);
constexpr Finder kFindCite("\\cite");

// Puts html with every "&Index;" replaced by number. A number is digits,
// which can never form the placeholder with the bytes around it, so the
// places to replace are those that html has.
void PutNumbered(PageOut& out, std::string_view html, std::string_view number) {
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
  return LinkCitations(run, ConvertAndRecord(run, Text(run.table[slot].Title)));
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

// An entry's row with its citations linked, made with the others of its
// batch before they are written.
struct PendingRow {
  Text linked;
  std::vector<Text> missing;  // keys cited in vain
};

void WriteAll(Run& run, LineReader& tpl, PageOut& out) {
  CopyTemplate(tpl, out);

  const BookTable& table = run.table;
  const std::int32_t last = table.CurBook() - 1;
  for (std::int32_t slot = 1; slot <= last; ++slot) {
    if (IsSection(table[slot]))
      SectionRow(run, out, "<tr><td bgcolor=\"white\"><li><a class=\"int\" href=\"#", slot, "</a></td></tr>");
  }
  // Rows are linked a batch at a time, on several threads where the batch
  // is large (linking only reads the table), and written in their order;
  // section rows, which convert their titles into the table, and huge rows,
  // taken out of it, are made while the batch is written.
  std::vector<PendingRow> rows;
  for (std::int32_t first = 1; first <= last;) {
    std::int32_t end = first;
    std::size_t bytes = 0;
    // On one thread each row is its own batch: its buffer serves the next.
    const std::size_t most = run.SharesWork() ? Batch::kEntries : 1;
    while (end <= last && bytes < Batch::kBytes && static_cast<std::size_t>(end - first) < most)
      bytes += table[end++].Html.size();
    const auto count = static_cast<std::size_t>(end - first);
    if (rows.size() < count) rows.resize(count);
    const auto link = [&](std::size_t i, SpareBuffers& spares) {
      const std::int32_t slot = first + static_cast<std::int32_t>(i);
      if (IsSection(table[slot]) || table[slot].Html.size() > kHugeRow) return;
      ResolveCitationsInto(table[slot].Html, table, rows[i].linked, rows[i].missing, spares, run.settings.Page());
    };
    if (!run.SharesBatch(count, bytes)) {
      for (std::size_t i = 0; i < count; ++i) link(i, run.scratch.spares);
    } else {
      run.PrepareWorkers();
      // The threads look keys up in the index, which only a batch that
      // cites makes: for a large table it weighs a good part of the text.
      bool cites = false;
      for (std::int32_t slot = first; slot < end && !cites; ++slot)
        cites = kFindCite.In(table[slot].Html) != std::string_view::npos;
      if (cites) table.IndexKeys();
      run.workers.RunEach(count, [&](std::size_t i, std::size_t worker) { link(i, run.ScratchOf(worker).spares); });
    }
    for (std::size_t i = 0; i < count; ++i) {
      const std::int32_t slot = first + static_cast<std::int32_t>(i);
      if (IsSection(table[slot])) {
        SectionRow(run, out, "<tr><td bgcolor=\"white\"><h2><a class=\"int\" name=\"", slot,
                   "</a></h2></td></tr>");
        continue;
      }
      out.Put(kRowStart);
      // A huge row is linked where it stands rather than copied, so its text
      // leaves the table; any other is read where the table keeps it, which
      // frees nothing row by row.
      if (table[slot].Html.size() > kHugeRow) {
        const Text linked = LinkCitations(run, run.table.TakeHtml(slot));
        PutNumbered(out, linked, std::to_string(table[slot].Number));
      } else {
        ReportMissing(run, rows[i].missing);
        PutNumbered(out, rows[i].linked, std::to_string(table[slot].Number));
      }
      out.Put(kRowEnd);
    }
    first = end;
  }
  out.Line("</html>   \t");
}

}  // namespace

Text LinkCitations(Run& run, Text text) {
  ResolvedCitations resolved =
      ResolveCitations(std::move(text), run.table, run.scratch.spares, run.settings.Page());
  ReportMissing(run, resolved.missing);
  return std::move(resolved.text);
}

namespace {

// Opens the target and the template as a page of the given charset takes it,
// lets write fill the page, and puts the page in place.
template <typename Write>
void WriteTo(Run& run, const PageTarget& target, charset::PageCharset page, Write write) {
  std::string utf8_template;  // the template of a UTF-8 page
  if (target.memory != nullptr) {
    LineReader given(target.memory_template);
    LineReader tpl = TemplateForPage(given, page, utf8_template);
    PageOut out(*target.memory);
    write(tpl, out);
  } else {
    const Settings& settings = run.settings;
    PageFile file(settings.OutFileName, {{settings.InFileName, "input"}, {settings.TplFileName, "template"}});
    LineReader opened = OpenTemplate(settings.TplFileName, settings.TplNamed);
    LineReader tpl = TemplateForPage(opened, page, utf8_template);
    PageOut out(file);
    write(tpl, out);
    out.Flush();
    file.Commit();
  }
}

// The sink the renderers of the extensions write through.
class SinkOut final : public PageSink {
 public:
  explicit SinkOut(PageOut& out) : out_(out) {}
  void Put(std::string_view bytes) override { out_.Put(bytes); }

 private:
  PageOut& out_;
};

}  // namespace

void WritePage(Run& run, const PageTarget& target) {
  WriteTo(run, target, run.settings.Page(), [&](LineReader& tpl, PageOut& out) { WriteAll(run, tpl, out); });
  run.console.Line("--Work complete. Good luck!");
}

void WritePageThrough(Run& run, const PageTarget& target, charset::PageCharset page, const PageWriter& write) {
  WriteTo(run, target, page, [&](LineReader& tpl, PageOut& out) {
    SinkOut sink(out);
    write(tpl, sink);
  });
}

void WriteBarePage(Run& run, const PageTarget& target, const BarePageWriter& write) {
  if (target.memory != nullptr) {
    PageOut out(*target.memory);
    SinkOut sink(out);
    write(sink);
    return;
  }
  PageFile file(run.settings.OutFileName, {{run.settings.InFileName, "input"}});
  PageOut out(file);
  SinkOut sink(out);
  write(sink);
  out.Flush();
  file.Commit();
}

}  // namespace quillmark
