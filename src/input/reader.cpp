#include "input/reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "input/charset.h"
#include "page/page_charset.h"
#include "base/spare_buffers.h"
#include "base/text_search.h"
#include "base/workers.h"

namespace quillmark {

namespace {

constexpr Finder kItem("\\bibitem");
constexpr Finder kEnd("\\end{thebibliography}");
constexpr Finder kItemOpening("\\bibitem{");
constexpr Finder kAnnote("\\BibAnnote");
constexpr Finder kSection("\\BibSection");
constexpr Finder kClosingBrace("}");
constexpr std::size_t kUsualEntrySize = 1024;

bool Contains(std::string_view text, const Finder& what) { return what.In(text) != std::string_view::npos; }

// A line that grew huge gives its memory back; its bytes stay.
void GiveBackIfHuge(Text& line) {
  if (line.capacity() > kUsualEntrySize * 64) line.shrink_to_fit();
}

// The part of text from its first "\bibitem" to its end, or all of it.
Text FromFirstItem(const Text& text) {
  const std::size_t at = kItem.In(text);
  return at == std::string::npos ? text : text.substr(at);
}

// The key of an entry, as the table keeps it: its header line with
// "\bibitem{" and then every "}" taken out, into key (whose buffer serves
// every entry: the table keeps a copy). The usual header is "\bibitem{" and
// a key without a backslash, where no other "\bibitem{" can be or form: only
// the braces go.
void KeyOf(std::string_view header, SpareBuffers& spares, Text& key) {
  static constexpr std::string_view kOpening = "\\bibitem{";
  if (header.substr(0, kOpening.size()) == kOpening) {
    const std::string_view rest = header.substr(kOpening.size());
    if (std::memchr(rest.data(), '\\', rest.size()) == nullptr) {
      // Most keys hold one brace, the last byte.
      if (!rest.empty() && rest.back() == '}' && std::memchr(rest.data(), '}', rest.size() - 1) == nullptr) {
        key.clear();  // then appended to: cheaper than assign's checks for overlap
        key.append(rest.substr(0, rest.size() - 1));
        return;
      }
      std::size_t brace = rest.find('}');
      key.clear();
      key.append(rest.substr(0, brace));
      while (brace != std::string_view::npos) {
        const std::size_t next = rest.find('}', brace + 1);
        key.append(rest.substr(brace + 1, next == std::string_view::npos ? next : next - brace - 1));
        brace = next;
      }
      return;
    }
  }
  key = ReplaceAllFound(ReplaceAllFound(Text(header), kItemOpening, "", spares), kClosingBrace, "", spares);
}

// An entry read from the input and waiting, with the others of its batch,
// to be converted and stored.
struct PendingEntry {
  Text key;
  Text body;    // the entry's text, then its HTML
  Text header;  // for the debug dump only
  bool skipped = false;
  // The key and a short HTML as copied into one of the table's own stores.
  bool kept = false;
  std::string_view kept_key;
  std::string_view kept_html;
  EntryFindings found;
};

// Converts the batch's entries, on several threads where it is large, and
// stores them in the table in their order, with what converting found.
void ConvertBatch(Run& run, std::vector<PendingEntry>& batch, std::size_t count, std::size_t bytes) {
  const auto convert = [&](PendingEntry& entry, Scratch& scratch) {
    if (entry.skipped) return;
    ConvertedEntry converted = ConvertEntry(std::move(entry.body), run.settings, scratch);
    entry.body = std::move(converted.html);
    entry.found = std::move(converted.found);
  };
  // On many threads each copies its short entries into a store of its own.
  const auto convert_and_keep = [&](PendingEntry& entry, std::size_t worker) {
    Scratch& scratch = run.ScratchOf(worker);
    convert(entry, scratch);
    if (entry.skipped || entry.body.size() > TextStore::kLongText) return;
    TextStore& store = run.table.OwnStore(worker);
    entry.kept = true;
    entry.kept_key = store.Keep(entry.key);
    entry.kept_html = store.Keep(entry.body);
    scratch.spares.GiveBack(std::move(entry.body));
  };
  if (!run.SharesBatch(count, bytes)) {
    for (std::size_t i = 0; i < count; ++i) convert(batch[i], run.scratch);
  } else {
    run.PrepareWorkers();
    run.table.OwnStore(run.workers.Count() - 1);
    run.workers.RunEach(count, [&](std::size_t i, std::size_t worker) { convert_and_keep(batch[i], worker); });
  }
  SpareBuffers& spares = run.scratch.spares;
  for (std::size_t i = 0; i < count; ++i) {
    PendingEntry& entry = batch[i];
    run.table.NumberNextEntry();
    if (entry.skipped) continue;
    RecordFindings(run, std::move(entry.found));
    if (run.settings.Debug) {
      std::string dump = "[0:";
      dump += entry.header;
      dump += "]\n";
      dump += entry.kept ? std::string_view(entry.kept_html) : std::string_view(entry.body);
      run.console.Line(dump);
    }
    if (entry.kept) {
      run.table.StoreKeptEntry(entry.kept_key, entry.kept_html);
      entry.kept = false;
      continue;
    }
    run.table.StoreEntry(entry.key, std::move(entry.body));
    // An entry's buffer of ordinary size stays with its place in the batch
    // for the entry read there next; a larger one goes back to the pool.
    if (entry.body.capacity() > kUsualEntrySize * 4) spares.GiveBack(std::move(entry.body));
  }
}

}  // namespace

void ReadBibliography(Run& run, LineReader& input) {
  SpareBuffers& spares = run.scratch.spares;
  // The working texts keep their buffers from entry to entry.
  Text line;
  Text header;
  run.table.StartReading();

  // The preamble: every line up to and including the first \bibitem line.
  for (;;) {
    input.ReadLine(line);
    run.console.Line("HERE1:" + line);
    SectionFindings found;
    line = ExtractSections(std::move(line), found, spares, run.settings.Page());
    RecordSections(run, std::move(found));
    run.console.Line("HERE2:" + line);
    if (input.AtEnd() || Contains(line, kItem)) break;
  }
  header = FromFirstItem(line);
  line.clear();
  GiveBackIfHuge(line);

  // Entries are read in batches; each batch is converted (on the threads a
  // large one is shared among) and stored before the next is read, so what
  // the run holds beside the table stays small.
  std::vector<PendingEntry> batch;
  std::size_t count = 0;
  std::size_t bytes = 0;
  while (!input.AtEnd()) {
    if (count == batch.size()) batch.emplace_back();
    PendingEntry& entry = batch[count++];
    entry.skipped = false;
    if (entry.body.capacity() < kUsualEntrySize) entry.body = spares.Take(kUsualEntrySize);
    entry.body.clear();
    KeyOf(header, spares, entry.key);
    // Gather lines up to and including the next \bibitem line (or the last
    // line of the file); item is the first \bibitem in body.
    Text& body = entry.body;
    const std::size_t item = input.AppendLinesThrough(body, kItem);
    // The next entry's header: body from its first \bibitem. Without one the
    // input is at its end. The debug dump shows it after the entry (all of
    // body for the last one).
    if (item != std::string::npos) {
      header.assign(body, item);
    } else {
      header.clear();
    }
    if (run.settings.Debug) entry.header = item != std::string::npos ? header : body;
    // Cut before the end of the environment, else before the next \bibitem;
    // the last entry of a file without either keeps no text at all.
    const std::size_t end = kEnd.In(body);
    body.resize(end != std::string::npos ? end : item != std::string::npos ? item : 0);
    if (run.settings.AnnOnly && !Contains(body, kAnnote) && !Contains(body, kSection)) entry.skipped = true;
    bytes += entry.skipped ? 0 : body.size();
    // On one thread each entry is its own batch: its buffers serve the next.
    if (!run.SharesWork() || bytes >= Batch::kBytes || count == Batch::kEntries || input.AtEnd()) {
      ConvertBatch(run, batch, count, bytes);
      count = 0;
      bytes = 0;
    }
  }
  if (count != 0) ConvertBatch(run, batch, count, bytes);
  input.Close();
  GiveBackIfHuge(line);
}

}  // namespace quillmark
