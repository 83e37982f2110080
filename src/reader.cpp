#include "reader.h"

#include "spare_buffers.h"
#include "text_search.h"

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

// A text the table keeps until the end of the run: in a copy of its exact
// size (a short key then fits in the slot itself), while the conversion's
// roomier buffer goes back for the next entry. A text with little room to
// spare is kept as it is: copying a huge one would cost more memory than it
// gives back.
Text Kept(Text&& text, SpareBuffers& spares) {
  if (text.capacity() - text.size() <= text.size() / 8 && text.capacity() > std::size_t{1} << 20) {
    return std::move(text);
  }
  Text copy(text);
  spares.GiveBack(std::move(text));
  return copy;
}

}  // namespace

void RecordSections(Run& run, SectionFindings&& found) {
  for (FoundSection& section : found.sections) {
    run.console.Line("GENERATED: <" + section.title + ">");
    run.table.RegisterSection(std::move(section.label), std::move(section.title));
  }
  if (found.first_section_title) run.table.PickUpFirstSectionTitle(std::move(*found.first_section_title));
}

void RecordFindings(Run& run, EntryFindings&& found) {
  RecordSections(run, std::move(found.sections));
  if (found.author) run.table.CaptureAuthor(std::move(*found.author));
  if (found.title) run.table.CaptureTitle(std::move(*found.title));
  if (found.link_targets_cut) {
    run.console.Error(102, 0, "Web addresses nested too deeply; link targets left empty.");
  }
}

Text ConvertAndRecord(Run& run, Text text) {
  ConvertedEntry converted = ConvertEntry(std::move(text), run.settings, run.scratch);
  RecordFindings(run, std::move(converted.found));
  return std::move(converted.html);
}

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
    line = ExtractSections(std::move(line), found, spares);
    RecordSections(run, std::move(found));
    run.console.Line("HERE2:" + line);
    if (input.AtEnd() || Contains(line, kItem)) break;
  }
  header = FromFirstItem(line);

  while (!input.AtEnd()) {
    line.clear();
    spares.GiveBack(std::move(body));
    body = spares.Take(kUsualEntrySize);
    key.assign(header);  // into the buffer key already has
    key = ReplaceAllFound(std::move(key), kItemOpening, "", spares);
    run.table.NumberNextEntry();
    // Gather lines up to and including the next \bibitem line (or the last
    // line of the file).
    std::size_t item = std::string::npos;  // the first \bibitem in body
    while (!input.AtEnd() && item == std::string::npos) {
      input.ReadLine(line);
      body.push_back('\n');
      // "\bibitem" holds no line break, so it is found in its own line.
      const std::size_t in_line = kItem.In(line);
      if (in_line != std::string::npos) item = body.size() + in_line;
      body.append(line);
    }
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
    // The gathered line lives on in body.
    line.clear();
    GiveBackIfHuge(line);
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
    run.table.StoreEntry(Kept(ReplaceAllFound(key, kClosingBrace, "", spares), spares),
                         Kept(std::move(body), spares));
  }
  input.Close();
  GiveBackIfHuge(line);
}

}  // namespace quillmark
