#include "page/page_charset.h"

#include <array>
#include <vector>

#include "input/line_reader.h"
#include "base/text_search.h"

namespace quillmark {

namespace {


bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (AsciiLower(text[i]) != lower[i]) return false;
  return true;
}

// The first place from `from` where lower (in small letters) stands in text
// in any case, or npos.
std::size_t FindIgnoringCase(std::string_view text, std::string_view lower, std::size_t from) {
  for (std::size_t at = from; at + lower.size() <= text.size(); ++at) {
    if (AsciiLower(text[at]) != lower[0]) continue;
    if (EqualsIgnoringCase(text.substr(at, lower.size()), lower)) return at;
  }
  return std::string_view::npos;
}

// HTML's white space.
constexpr bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

struct Range {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past
};

struct Attribute {
  Range name;
  Range value;  // empty when the attribute has none
};

// The attributes of the tag whose name ends at `at`, the way the HTML
// tokenizer splits them; returns the position after the tag's ">" (or the
// end of html when the tag is not closed).
std::size_t ReadAttributes(std::string_view html, std::size_t at, std::vector<Attribute>& attributes) {
  const std::size_t size = html.size();
  while (at < size) {
    while (at < size && (IsSpace(html[at]) || html[at] == '/')) ++at;
    if (at >= size) break;
    if (html[at] == '>') return at + 1;
    Attribute attribute;
    attribute.name.begin = at;
    // A name runs to white space, "/", ">" or "="; an "=" right at its start
    // belongs to it.
    ++at;
    while (at < size && !IsSpace(html[at]) && html[at] != '/' && html[at] != '>' && html[at] != '=') ++at;
    attribute.name.end = at;
    std::size_t look = at;
    while (look < size && IsSpace(html[look])) ++look;
    if (look < size && html[look] == '=') {
      at = look + 1;
      while (at < size && IsSpace(html[at])) ++at;
      if (at < size && (html[at] == '"' || html[at] == '\'')) {
        const char quote = html[at];
        const std::size_t close = html.find(quote, at + 1);
        attribute.value = {at + 1, close == std::string_view::npos ? size : close};
        at = close == std::string_view::npos ? size : close + 1;
      } else {
        const std::size_t begin = at;
        while (at < size && !IsSpace(html[at]) && html[at] != '>') ++at;
        attribute.value = {begin, at};
      }
    }
    attributes.push_back(attribute);
  }
  return size;
}

std::string_view Of(std::string_view html, Range r) { return html.substr(r.begin, r.end - r.begin); }

// The label of a charset declaration, less the white space around it.
Range Trimmed(std::string_view html, Range r) {
  while (r.begin < r.end && IsSpace(html[r.begin])) ++r.begin;
  while (r.end > r.begin && IsSpace(html[r.end - 1])) --r.end;
  return r;
}

// The label inside a content value ("text/html; charset=windows-1251"), as
// browsers find it: after "charset", white space, "=" and white space, either
// quoted or up to white space or ";". Empty when there is none.
Range ContentCharset(std::string_view html, Range value) {
  const std::string_view text = Of(html, value);
  for (std::size_t at = FindIgnoringCase(text, "charset", 0); at != std::string_view::npos;
       at = FindIgnoringCase(text, "charset", at)) {
    at += 7;
    std::size_t p = at;
    while (p < text.size() && IsSpace(text[p])) ++p;
    if (p >= text.size() || text[p] != '=') continue;
    ++p;
    while (p < text.size() && IsSpace(text[p])) ++p;
    if (p >= text.size()) return {};
    std::size_t end = p;
    if (text[p] == '"' || text[p] == '\'') {
      const std::size_t close = text.find(text[p], p + 1);
      if (close == std::string_view::npos) return {};
      ++p;
      end = close;
    } else {
      while (end < text.size() && !IsSpace(text[end]) && text[end] != ';') ++end;
    }
    return {value.begin + p, value.begin + end};
  }
  return {};
}

}  // namespace

Utf8Text ReadAsUtf8(LineReader& reader, std::size_t size_hint) {
  std::string lines = ReadAllLines(reader, size_hint);
  const charset::Kind kind = charset::Classify(lines);
  std::string out;
  if (kind == charset::Kind::Ascii || kind == charset::Kind::Utf8) {
    out = std::move(lines);
  } else {
    out.reserve(lines.size() + lines.size() / 2);
    charset::AppendAsUtf8(out, lines, kind);
  }
  // The text may be held beside everything a run builds from it: room that
  // growing left over goes back now, while little else is held.
  if (out.capacity() > out.size() + out.size() / 4 + 4096) out.shrink_to_fit();
  return {std::move(out), kind};
}

LineReader TemplateForPage(LineReader& tpl, charset::PageCharset page, std::string& storage) {
  if (page != charset::PageCharset::Utf8) return std::move(tpl);
  storage = DeclareUtf8(ReadAsUtf8(tpl).bytes);
  return LineReader(storage);
}

bool NamesWindows1251(std::string_view label) {
  while (!label.empty() && IsSpace(label.front())) label.remove_prefix(1);
  while (!label.empty() && IsSpace(label.back())) label.remove_suffix(1);
  for (const std::string_view name : {"windows-1251", "cp1251", "x-cp1251"})
    if (EqualsIgnoringCase(label, name)) return true;
  return false;
}

std::string DeclareUtf8(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  std::size_t copied = 0;
  std::vector<Attribute> attributes;
  std::vector<Range> labels;  // to replace, in order
  for (std::size_t at = FindIgnoringCase(html, "<meta", 0); at != std::string_view::npos;
       at = FindIgnoringCase(html, "<meta", at)) {
    at += 5;
    if (at < html.size() && !IsSpace(html[at]) && html[at] != '/' && html[at] != '>') continue;  // <metadata>
    attributes.clear();
    const std::size_t tag_end = ReadAttributes(html, at, attributes);
    bool content_type = false;
    for (const Attribute& a : attributes) {
      if (EqualsIgnoringCase(Of(html, a.name), "http-equiv") &&
          EqualsIgnoringCase(Of(html, Trimmed(html, a.value)), "content-type"))
        content_type = true;
    }
    for (const Attribute& a : attributes) {
      Range label;
      if (EqualsIgnoringCase(Of(html, a.name), "charset")) {
        label = Trimmed(html, a.value);
      } else if (content_type && EqualsIgnoringCase(Of(html, a.name), "content")) {
        label = ContentCharset(html, a.value);
      }
      if (label.end > label.begin && NamesWindows1251(Of(html, label))) labels.push_back(label);
    }
    for (const Range& label : labels) {
      out.append(html.substr(copied, label.begin - copied));
      out += "utf-8";
      copied = label.end;
    }
    labels.clear();
    at = tag_end;
  }
  out.append(html.substr(copied));
  return out;
}

std::optional<std::string> Utf8InputNote(std::string_view input_name, charset::Kind kind) {
  if (kind != charset::Kind::Utf8 && kind != charset::Kind::Utf8Damaged) return std::nullopt;
  std::string note = "quillmark: note: '";
  note += input_name;
  note += "' looks like UTF-8, but the page is written in Windows-1251; /utf8 writes a UTF-8 page";
  return note;
}

}  // namespace quillmark
