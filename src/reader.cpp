#include "reader.h"

#include "spare_buffers.h"
#include "text_rules.h"
#include "text_search.h"

namespace quillmark {

Text Line;
Text Header;
Text Body;
Text CurKey;

namespace {

constexpr Finder kItem("\\bibitem");
constexpr Finder kEnd("\\end{thebibliography}");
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

}  // namespace

void ReadBibliography(LineReader& input) {
  StartReading();

  // The preamble: every line up to and including the first \bibitem line.
  for (;;) {
    input.ReadLine(Line);
    ConsoleLine("HERE1:" + Line);
    Line = ExtractSections(std::move(Line));
    ConsoleLine("HERE2:" + Line);
    if (input.AtEnd() || Contains(Line, kItem)) break;
  }
  Header = FromFirstItem(Line);
  Line.clear();
  GiveBackIfHuge(Line);

  while (!input.AtEnd()) {
    GiveBack(std::move(Body));
    Body = TakeBuffer(kUsualEntrySize);
    static constexpr Finder kItemOpening("\\bibitem{");
    CurKey.assign(Header);  // into the buffer CurKey already has
    CurKey = ReplaceAllFound(std::move(CurKey), kItemOpening, "");
    NumberNextEntry();
    // Gather lines up to and including the next \bibitem line (or the last
    // line of the file); item is the first \bibitem in Body.
    const std::size_t item = input.AppendLinesThrough(Body, kItem);
    // The next entry's header: Body from its first \bibitem. Without one the
    // input is at its end and the header (all of Body) is only shown in the
    // debug dump, so a huge last entry is not copied for nothing.
    if (item != std::string::npos) {
      Header.assign(Body, item);
    } else if (Debug) {
      Header = Body;
    } else {
      Header.clear();
    }
    // Cut before the end of the environment, else before the next \bibitem;
    // the last entry of a file without either keeps no text at all.
    const std::size_t end = kEnd.In(Body);
    Body.resize(end != std::string::npos ? end : item != std::string::npos ? item : 0);

    static constexpr Finder kAnnote("\\BibAnnote");
    static constexpr Finder kSection("\\BibSection");
    if (AnnOnly && !Contains(Body, kAnnote) && !Contains(Body, kSection)) continue;
    Body = ConvertEntry(std::move(Body));
    if (Debug) {
      std::string dump = "[0:";
      dump += Header;
      dump += "]\n";
      dump += Body;
      ConsoleLine(dump);
    }
    static constexpr Finder kClosingBrace("}");
    StoreEntry(ReplaceAllFound(CurKey, kClosingBrace, ""), std::move(Body));
  }
  input.Close();
  GiveBackIfHuge(Line);
}

}  // namespace quillmark
