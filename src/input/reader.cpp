#include "input/reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "input/charset.h"
#include "page/page_charset.h"
#include "base/spare_buffers.h"
#include "base/text_search.h"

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

}  // namespace

void ReadBibliography(Run& run, LineReader& input) {
  SpareBuffers& spares = run.scratch.spares;
  // The working texts keep their buffers from entry to entry.
  Text line;
  Text header;
  Text body;
  Text key;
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

  while (!input.AtEnd()) {
    spares.GiveBack(std::move(body));
    body = spares.Take(kUsualEntrySize);
    KeyOf(header, spares, key);
    run.table.NumberNextEntry();
    // Gather lines up to and including the next \bibitem line (or the last
    // line of the file); item is the first \bibitem in body.
    const std::size_t item = input.AppendLinesThrough(body, kItem);
    // The next entry's header: body from its first \bibitem. Without one the
    // input is at its end and the header (all of body) is only shown in the
    // debug dump, so a huge last entry is not copied for nothing.
    if (item != std::string::npos) {
      header.assign(body, item);
    } else if (run.settings.Debug) {
      header = body;
    } else {
      header.clear();
    }
    // Cut before the end of the environment, else before the next \bibitem;
    // the last entry of a file without either keeps no text at all.
    const std::size_t end = kEnd.In(body);
    body.resize(end != std::string::npos ? end : item != std::string::npos ? item : 0);

    if (run.settings.AnnOnly && !Contains(body, kAnnote) && !Contains(body, kSection)) continue;
    body = ConvertAndRecord(run, std::move(body));
    if (run.settings.Debug) {
      std::string dump = "[0:";
      dump += header;
      dump += "]\n";
      dump += body;
      run.console.Line(dump);
    }
    run.table.StoreEntry(key, std::move(body));
  }
  input.Close();
  GiveBackIfHuge(line);
}

}  // namespace quillmark
