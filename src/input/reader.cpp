#include "input/reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <system_error>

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

// A text the table keeps until the end of the run: in a copy of its exact
// size (a short key then fits in the slot itself), while the conversion's
// roomier buffer goes back for the next entry. A text already at its exact
// size, or with little room to spare, is kept as it is: copying a huge one
// would cost more memory than it gives back.
Text Kept(Text&& text, SpareBuffers& spares) {
  if (text.capacity() == text.size() ||
      (text.capacity() - text.size() <= text.size() / 8 && text.capacity() > std::size_t{1} << 20)) {
    return std::move(text);
  }
  Text copy(text);
  spares.GiveBack(std::move(text));
  return copy;
}

// The key of an entry, as the table keeps it: its header line with
// "\bibitem{" and then every "}" taken out. The usual header is "\bibitem{"
// and a key without a backslash, where no other "\bibitem{" can be or form:
// only the braces go, and the key is built at its exact size.
Text KeyOf(std::string_view header, SpareBuffers& spares) {
  static constexpr std::string_view kOpening = "\\bibitem{";
  if (header.substr(0, kOpening.size()) == kOpening) {
    const std::string_view rest = header.substr(kOpening.size());
    if (std::memchr(rest.data(), '\\', rest.size()) == nullptr) {
      // Most keys hold one brace, the last byte.
      if (!rest.empty() && rest.back() == '}' && std::memchr(rest.data(), '}', rest.size() - 1) == nullptr) {
        return Text(rest.substr(0, rest.size() - 1));
      }
      std::size_t brace = rest.find('}');
      Text key(rest.substr(0, brace));
      while (brace != std::string_view::npos) {
        const std::size_t next = rest.find('}', brace + 1);
        key.append(rest.substr(brace + 1, next == std::string_view::npos ? next : next - brace - 1));
        brace = next;
      }
      return key;
    }
  }
  Text key = ReplaceAllFound(Text(header), kItemOpening, "", spares);
  return Kept(ReplaceAllFound(std::move(key), kClosingBrace, "", spares), spares);
}

}  // namespace

void ReadBibliography(Run& run, LineReader& input) {
  SpareBuffers& spares = run.scratch.spares;
  // The working texts keep their buffers from entry to entry.
  Text line;
  Text header;
  Text body;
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
    Text key = KeyOf(header, spares);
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
    run.table.StoreEntry(std::move(key), Kept(std::move(body), spares));
  }
  input.Close();
  GiveBackIfHuge(line);
}

// ------------------------------------------------------------ the /latex reading

latex::EntryResult LatexReading::Read(std::string_view text) {
  latex::EntryResult result = reader.Read(text, definitions, options);
  for (const latex::UnknownCommand& command : result.unknown)
    unknown.Add(std::string_view(command.name).substr(1), command.count);
  if (result.expansion_stopped) ++expansion_stopped;
  for (latex::RefusedScheme& scheme : result.refused) {
    const auto [at, added] = refused_at.try_emplace(scheme.scheme, refused.size());
    if (added) {
      refused.push_back(std::move(scheme));
    } else {
      refused[at->second].count += scheme.count;
    }
  }
  return result;
}

void LatexReading::SetMark(std::int32_t slot, Text mark) {
  const auto at = static_cast<std::size_t>(slot);
  if (marks.size() <= at) marks.resize(at + 1);
  marks[at] = std::move(mark);
}

std::string_view LatexReading::MarkOf(std::int32_t slot, std::string_view number) const {
  const auto at = static_cast<std::size_t>(slot);
  return at < marks.size() && !marks[at].empty() ? std::string_view(marks[at]) : number;
}

void LatexReading::Report(Console& console) const {
  // A list longer than this tells the reader nothing more; a hostile input
  // could make it as long as the input.
  constexpr std::size_t kListed = 100;
  const std::vector<latex::UnknownCommand>& list = unknown.List();
  for (const latex::UnknownCommand& command : std::span(list).first(std::min(list.size(), kListed))) {
    console.Warning(103, 0,
                    "LaTeX command not translated: " + command.name + " (" + std::to_string(command.count) +
                        (command.count == 1 ? " time)." : " times)."));
  }
  if (list.size() > kListed) {
    const std::size_t more = list.size() - kListed;
    console.Warning(
        103, 0,
        "... and " + std::to_string(more) +
            (more == 1 ? " more LaTeX command not translated." : " more LaTeX commands not translated."));
  }
  if (expansion_stopped > 0) {
    console.Warning(104, 0,
                    "Definitions expanded too far in " + std::to_string(expansion_stopped) +
                        (expansion_stopped == 1 ? " text" : " texts") +
                        "; the rest of each left unexpanded.");
  }
  for (const latex::RefusedScheme& scheme : refused) {
    console.Warning(105, 0,
                    "No link made for an address with the scheme '" + scheme.scheme + "' (" +
                        std::to_string(scheme.count) + (scheme.count == 1 ? " time)." : " times)."));
  }
}

namespace {

// Where the next entry starts: the first "\bibitem" from a line start on
// (one holds no line break, so it is the first of its line), or npos.
std::size_t NextItem(std::string_view text, std::size_t line_start) {
  if (line_start >= text.size()) return std::string_view::npos;
  const std::size_t at = kItem.In(text.substr(line_start));
  return at == std::string_view::npos ? at : line_start + at;
}

// The start of the line after the one holding at.
std::size_t LineAfter(std::string_view text, std::size_t at) {
  const std::size_t end = text.find('\n', at);
  return end == std::string_view::npos ? text.size() : end + 1;
}

void AppendSections(Run& run, std::vector<latex::SectionFound>& sections) {
  for (latex::SectionFound& section : sections) {
    run.console.Line("GENERATED: <" + section.title + ">");
    run.table.AppendSection(std::move(section.label), std::move(section.title));
  }
}

// The input's lines as UTF-8, decoded from the charset /charset= names or,
// without it, the one its bytes make likeliest; a console note says which
// when the input is not valid UTF-8. The console shows the input's own bytes
// from here on, as without the LaTeX reading.
Text ReadLatexInput(Run& run, LineReader& input, std::size_t size_hint, LatexReading& latex) {
  Text raw = ReadAllLines(input, size_hint);
  charset::CharsetDecision decision;
  if (run.settings.InputCharset) {
    decision.charset = *run.settings.InputCharset;
  } else {
    decision = charset::Weigh(raw);
    if (decision.charset == charset::InputCharset::Utf8 && !decision.valid_utf8) {
      const std::size_t n = decision.damaged;
      run.console.NumberedNote(107, 0,
                               "The input is UTF-8 with " + std::to_string(n) +
                                   (n == 1 ? " damaged sequence" : " damaged sequences") +
                                   ", read as U+FFFD.");
    } else if (!decision.valid_utf8) {
      run.console.NumberedNote(
          107, 0, "The input is not UTF-8; read as " + std::string(charset::DisplayName(decision.charset)) + ".");
    }
  }
  run.console.WriteBackIn(decision.charset);
  latex.options.input_charset = decision.charset;
  if (decision.valid_utf8 && decision.charset == charset::InputCharset::Utf8) return raw;
  Text text = charset::ToUtf8(raw, decision.charset);
  // The text is held beside everything a run builds from it: room that
  // growing left over goes back now, while little else is held.
  if (text.capacity() > text.size() + text.size() / 4 + 4096) text.shrink_to_fit();
  return text;
}

}  // namespace

void ReadLatexBibliography(Run& run, LineReader& input, LatexReading& latex) {
  // The input file's size, where it has one, is what the text will take.
  std::error_code no_size;
  const std::uintmax_t size =
      run.settings.InFileName.empty() ? 0 : std::filesystem::file_size(run.settings.InFileName, no_size);
  const Text text = ReadLatexInput(
      run, input, no_size || size > (std::uintmax_t{1} << 40) ? 0 : static_cast<std::size_t>(size), latex);
  latex.options.hide_annotations = run.settings.ExcAnno;
  latex.reader.LimitExpansion(text.size() + latex::kFileExpansionAllowance);
  latex.cited_marks_left = text.size() + kCitedMarksAllowance;
  run.table.StartReading();

  const std::string_view all(text);
  std::size_t item = NextItem(all, 0);
  // The preamble: every line before the first \bibitem line, and that line.
  const std::size_t first_line_end = item == std::string_view::npos ? all.size() : all.find('\n', item);
  std::string_view preamble_lines = all.substr(0, std::min(first_line_end + 1, all.size()));
  if (!preamble_lines.empty() && preamble_lines.back() == '\n') preamble_lines.remove_suffix(1);
  for (std::size_t from = 0; from <= preamble_lines.size();) {
    std::size_t end = preamble_lines.find('\n', from);
    if (end == std::string_view::npos) end = preamble_lines.size();
    const std::string_view line = preamble_lines.substr(from, end - from);
    run.console.Line("HERE1:" + std::string(line));
    run.console.Line("HERE2:" + std::string(line));
    from = end + 1;
  }
  const std::string_view preamble = all.substr(0, std::min(item, all.size()));
  // Sections before the first entry; the preamble's own commands are not counted.
  std::vector<latex::SectionFound> before;
  latex.definitions.Read(preamble, &before);
  AppendSections(run, before);

  for (std::size_t next = 0; item != std::string_view::npos; item = next) {
    next = NextItem(all, LineAfter(all, item));
    std::string_view entry = all.substr(item, std::min(next, all.size()) - item);
    const std::size_t end = kEnd.In(entry);
    if (end != std::string_view::npos) entry = entry.substr(0, end);
    const latex::ItemHead head = latex::ReadItemHead(entry);
    const std::string_view body = entry.substr(head.body);
    run.table.NumberNextEntry();
    if (run.settings.AnnOnly && !Contains(body, kAnnote) && !Contains(body, kSection)) continue;
    latex::EntryResult read = latex.Read(body);
    if (!read.author.empty()) run.table.CaptureAuthor(std::move(read.author));
    if (!read.title.empty()) run.table.CaptureTitle(std::move(read.title));
    if (head.has_label)
      latex.SetMark(run.table.CurBook(),
                    latex::MarkText(head.label, latex.definitions, latex.options, latex.reader));
    if (run.settings.Debug) {
      std::string dump = "[0:";
      dump.append(entry.substr(0, head.body));
      dump += "]\n";
      dump += read.html;
      run.console.Line(dump);
    }
    run.table.StoreEntry(head.key, std::move(read.html));
    AppendSections(run, read.sections);
  }
}

}  // namespace quillmark
