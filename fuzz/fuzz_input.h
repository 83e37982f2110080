// How a fuzzer's bytes become a run, shared by the fuzz targets and by the
// regression test that replays their findings.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "input/charset.h"
#include "run/conversion_run.h"
#include "input/reader.h"
#include "latex/latex_entry.h"
#include "model/bibliography.h"
#include "page/html_renderer.h"
#include "run/run_state.h"
#include "classic/writer.h"

namespace quillmark::fuzzing {

// A small fixed template: copying it is plain line reading, which the
// bibliography already exercises.
inline constexpr std::string_view kTemplate = "<html>\r\n<body>\n<table>";

// The line every page ends with.
inline constexpr std::string_view kClosingLine = "</html>   \t\r\n";

// Whole conversion: the first byte picks the options, one bit each, so every
// combination meets every input; the rest is the bibliography.
inline MemoryRun RunConversionInput(std::string_view bytes) {
  std::vector<std::string> options;
  std::uint8_t flags = 0;
  if (!bytes.empty()) {
    flags = static_cast<std::uint8_t>(bytes[0]);
    bytes.remove_prefix(1);
  }
  if (flags & 1) options.emplace_back("/annonly");
  if (flags & 2) options.emplace_back("/excanno");
  // The in-memory run never waits for Enter, so diagnostic mode is safe.
  if (flags & 4) options.emplace_back("/debug");
  if (flags & 8) options.emplace_back("/silent");
  if (flags & 16) options.emplace_back("/utf8");
  if (flags & 32) options.emplace_back("/latex");
  return ConvertInMemory(bytes, kTemplate, options);
}

// The scheme of an href's value as a browser reads it (lowercase, without
// its colon), or the empty text for a relative address: character
// references decoded, blanks in front and tabs and line ends anywhere
// dropped, then a letter and letters, digits, "+", "-" or "." up to a colon.
inline std::string HrefScheme(std::string_view value) {
  std::string scheme;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '&') {
      const std::size_t end = value.find(';', i);
      const std::string_view name = value.substr(i + 1, end == std::string_view::npos ? 0 : end - i - 1);
      long code = -1;
      if (name == "amp") code = '&';
      if (name.size() > 1 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        code = std::strtol(std::string(name.substr(hex ? 2 : 1)).c_str(), nullptr, hex ? 16 : 10);
      }
      c = code > 0 && code < 0x80 ? static_cast<char>(code) : '&';
      if (end != std::string_view::npos) i = end;
    }
    if (c == '\t' || c == '\n' || c == '\r' || (scheme.empty() && static_cast<unsigned char>(c) <= ' '))
      continue;
    if (c == ':') return scheme;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (scheme.empty() || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
      return {};
    scheme.push_back(letter && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return {};
}

// What is wrong with the markup of a /latex page's rows or entry, or the
// empty text: every "<" starts an element the reading writes or a comment
// without "--" inside, every element is closed in order, no link stands
// inside a link, every href is relative or an http, https, ftp or mailto
// address, "&" starts a character reference, and no ">" stands alone.
inline std::string MarkupFault(std::string_view html) {
  static constexpr std::string_view kElements[] = {"i",   "b",  "u",  "code", "span", "sup", "sub", "a",
                                                   "div", "br", "tr", "td",   "ul",   "li",  "h2"};
  std::vector<std::string_view> open;
  std::size_t open_links = 0;  // the <a> elements among them
  for (std::size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    if (c == '>') return "a bare >";
    if (c == '&') {
      std::size_t j = i + 1;
      if (j < html.size() && html[j] == '#') ++j;
      const std::size_t name = j;
      while (j < html.size() && ((html[j] >= 'a' && html[j] <= 'z') || (html[j] >= '0' && html[j] <= '9')))
        ++j;
      if (j == name || j >= html.size() || html[j] != ';') return "an & that starts no reference";
      continue;
    }
    if (c != '<') continue;
    if (html.substr(i, 4) == "<!--") {
      const std::size_t end = html.find("-->", i + 4);
      if (end == std::string_view::npos) return "an unclosed comment";
      if (html.substr(i + 4, end - i - 4).find("--") != std::string_view::npos) return "-- inside a comment";
      i = end + 2;
      continue;
    }
    const std::size_t end = html.find('>', i);
    if (end == std::string_view::npos) return "an unclosed tag";
    std::string_view tag = html.substr(i + 1, end - i - 1);
    i = end;
    const bool closing = !tag.empty() && tag[0] == '/';
    if (closing) tag.remove_prefix(1);
    const std::string_view name = tag.substr(0, tag.find(' '));
    bool known = false;
    for (const std::string_view element : kElements) known = known || element == name;
    if (!known) return "an unknown element <" + std::string(tag) + ">";
    if (!closing && name == "a") {
      if (open_links > 0) return "an <a> inside an <a>";
      const std::size_t href = tag.find(" href=\"");
      if (href != std::string_view::npos) {
        const std::string_view value = tag.substr(href + 7, tag.find('"', href + 7) - href - 7);
        const std::string scheme = HrefScheme(value);
        if (!scheme.empty() && scheme != "http" && scheme != "https" && scheme != "ftp" && scheme != "mailto")
          return "an href with the scheme '" + scheme + ":'";
      }
    }
    if (closing) {
      if (open.empty() || open.back() != name)
        return "</" + std::string(name) + "> closes no open <" + std::string(name) + ">";
      open_links -= name == "a";
      open.pop_back();
    } else if (name != "br") {
      open_links += name == "a";
      open.push_back(name);
    }
  }
  if (!open.empty()) return "<" + std::string(open.back()) + "> left open";
  return {};
}

// What is wrong with a whole conversion of fuzzer bytes, or the empty text.
inline std::string ConversionFault(std::string_view bytes, const MemoryRun& run) {
  const std::uint8_t flags = bytes.empty() ? 0 : static_cast<std::uint8_t>(bytes[0]);
  const std::string_view page = run.page;
  // A UTF-8 page holds nothing but UTF-8: the input is decoded or repaired,
  // and no rule cuts a character in two.
  if ((flags & 16) != 0 && !charset::IsValidUtf8(page)) return "a UTF-8 page that is not UTF-8";
  // Every page ends with its closing line; anything else is a run that
  // stopped half-way without saying so.
  if ((flags & 32) == 0) {
    if (page.size() < kClosingLine.size() || page.substr(page.size() - kClosingLine.size()) != kClosingLine)
      return "the page does not end with its closing line";
    return {};
  }
  constexpr std::string_view kStart = "<table>\r\n";
  constexpr std::string_view kEnd = "</table>\r\n</body>\r\n</html>\r\n";
  const std::size_t start = page.find(kStart);
  if (start == std::string_view::npos || page.size() < start + kStart.size() + kEnd.size() ||
      page.substr(page.size() - kEnd.size()) != kEnd)
    return "the page does not close its table, body and html";
  const std::size_t rows = start + kStart.size();
  return MarkupFault(page.substr(rows, page.size() - kEnd.size() - rows));
}

// A table with a few entries and a section, so that citations find keys
// (first, last, the empty key, the section marker) as well as miss them.
inline void FillEntryTable(BookTable& table) {
  table.StartReading();
  table.NumberNextEntry();
  table.StoreEntry("a", "first");
  table.RegisterSection("s1", "Section");
  table.NumberNextEntry();
  table.StoreEntry("b", "second");
  table.NumberNextEntry();
  table.StoreEntry("", "empty key");
  table.NumberNextEntry();
  table.StoreEntry("key3", "third");
}

// One entry text through the rule chain (or, with bit 4 of the first byte,
// the LaTeX reading) and citation linking, as the program converts and
// writes an entry: bit 1 of the first byte hides annotations, bit 2 makes
// the page UTF-8; the rest is the entry text. Console lines go to *console.
inline Text RunEntryInput(std::string_view bytes, std::string* console) {
  std::uint8_t flags = 0;
  if (!bytes.empty()) {
    flags = static_cast<std::uint8_t>(bytes[0]);
    bytes.remove_prefix(1);
  }
  Settings settings;
  settings.ExcAnno = (flags & 1) != 0;
  settings.Utf8 = (flags & 2) != 0;
  settings.Latex = (flags & 4) != 0;
  Run run(settings, Console(console));
  FillEntryTable(run.table);
  if (settings.Latex) {
    latex::EntryOptions options;
    options.hide_annotations = settings.ExcAnno;
    model::Bibliography bibliography;
    for (const char* key : {"key1", "key2", "key3"}) bibliography.AddEntry().key = key;
    html::Citations citations(bibliography);
    return html::EntryHtml(latex::ReadEntry(bytes, {}, options).content, citations);
  }
  return LinkCitations(run, ConvertAndRecord(run, Text(bytes)));
}

// What is wrong with the result of an entry input, or the empty text.
inline std::string EntryFault(std::string_view bytes, const Text& text) {
  const std::uint8_t flags = bytes.empty() ? 0 : static_cast<std::uint8_t>(bytes[0]);
  const std::string_view entry = bytes.substr(bytes.empty() ? 0 : 1);
  // The LaTeX reading makes UTF-8 whatever the page; the rule chain does in
  // a UTF-8 page. Neither cuts a character of a UTF-8 text in two.
  if (((flags & 2) != 0 || (flags & 4) != 0) && charset::IsValidUtf8(entry) && !charset::IsValidUtf8(text))
    return "a character cut in two";
  if ((flags & 4) != 0) return MarkupFault(text);
  // Citation linking removes every brace; one left over is a fault.
  if (text.find_first_of("{}") != std::string::npos) return "a brace left over";
  return {};
}

}  // namespace quillmark::fuzzing
