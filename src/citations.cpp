/*
 * Replaces citation commands, or the marks that stand for them, with bracketed lists of book
 * numbers looked up in a BookTable. ResolveCitations reads "\cite" uses, then strips braces and
 * placeholders from the whole text; ResolveLatexCitations reads marked spans and leaves braces
 * alone. Both copy the stretches between citations, split the keys at commas and collect
 * unresolved keys in the result beside the text.
 */
#include "citations.h"

#include <cstring>

#include "latex_entry.h"
#include "spare_buffers.h"
#include "text_rules.h"
#include "text_search.h"

namespace quillmark {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Slot 0 means the key was not found: it is recorded in missing, once per failed use, and the link
// still appears as "X" pointing to "#X". The trailing ", " is left for the caller to cut.
void AppendLink(std::string& out, std::string_view key, const BookTable& table, std::vector<Text>& missing) {
  const std::int32_t slot = table.FindKey(key);
  std::string number;
  if (slot == 0) {
    missing.emplace_back(key);
    number = "X";
  } else {
    number = std::to_string(table[slot].Number);
  }
  out.append("<a class=\"ext\" href=\"#");
  out.append(number);
  out.append("\">");
  out.append(number);
  out.append("</a>, ");
}

}  // namespace

// A citation's replacement can never form "\cite" with its neighbours, so a
// single left-to-right pass finds the same citations as searching again from
// the start after each one.
ResolvedCitations ResolveCitations(Text text, const BookTable& table, SpareBuffers& spares,
                                   charset::PageCharset page) {
  ResolvedCitations resolved;
  static constexpr std::string_view kCite = "\\cite";
  // A converted text has few backslashes left: search for that byte.
  static constexpr Finder cites(kCite, 0);
  std::size_t p = cites.In(text);
  if (p != npos) {
    const std::string_view source(text);
    std::string out = spares.Take(text.size() + text.size() / 2);
    std::size_t copied = 0;
    NextByte next_close(source, '}');  // a text without "}" is scanned once
    while (p != npos) {
      out.append(source.substr(copied, p - copied));
      // "\cite" and the byte (character) after it are consumed unseen.
      const std::size_t s = charset::PastDroppedByte(source, p + kCite.size(), page);
      const std::size_t c = next_close.From(s);
      // Without a closing brace the key list is empty, yet the do-while still handles one empty
      // key, so the later cut of two characters always has a ", " to remove.
      std::string_view keys = c == npos ? std::string_view() : source.substr(s, c - s);
      out.push_back('[');
      do {
        const std::size_t comma = keys.find(',');
        const std::string_view key = TrimSpace(keys.substr(0, comma));
        // Trimming the rest lets "a, " end after "a". For "a, b" the first pass takes "a" and
        // leaves "b", and the second empties keys.
        keys = comma == npos ? std::string_view() : TrimSpace(keys.substr(comma + 1));
        AppendLink(out, key, table, resolved.missing);
      } while (!keys.empty());
      out.resize(out.size() - 2);  // the last ", "
      out.push_back(']');
      // An unclosed citation consumes only up to s, so the text behind it survives.
      copied = c == npos ? s : c + 1;
      p = cites.In(source, copied);
    }
    out.append(source.substr(copied));
    // source views text's buffer, so the tail must be copied before this hand-over.
    spares.GiveBack(std::move(text));
    text = std::move(out);
  }
  // Deleting every "{" and then every "}" is deleting both in one pass.
  char* const data = text.data();
  std::size_t write = 0;
  std::size_t read = 0;
  // Compacts in place: "{ab}c" moves "ab" to 0, giving write 2 and read 4, then the tail "c" lands
  // at 2 and the size becomes 2 + 5 - 4 = 3.
  ForEachByteAmong<'{', '}'>(text, 0, [&](std::size_t brace) {
    if (brace - read > 16) {
      std::memmove(data + write, data + read, brace - read);
      write += brace - read;
    } else {
      for (std::size_t i = read; i < brace; ++i) data[write++] = data[i];  // braces close together
    }
    read = brace + 1;
    return true;
  });
  std::memmove(data + write, data + read, text.size() - read);
  text.resize(write + text.size() - read);
  resolved.text = ReplaceAllFound(std::move(text), FindClosingBracePlaceholder, "", spares);
  return resolved;
}

ResolvedCitations ResolveLatexCitations(Text text, const BookTable& table, const std::vector<Text>& marks) {
  ResolvedCitations resolved;
  std::size_t at = text.find(latex::kCiteMark);
  if (at == npos) {
    resolved.text = std::move(text);
    return resolved;
  }
  const std::string_view source(text);
  std::string& out = resolved.text;
  out.reserve(text.size() + text.size() / 2);
  std::size_t copied = 0;
  while (at != npos) {
    out.append(source.substr(copied, at - copied));
    const bool linked = at + 1 < source.size() && source[at + 1] == 'c';
    // Clamped because substr throws when the start lies past the end, as it could when the mark is
    // the last byte.
    const std::size_t keys_at = std::min(at + 2, source.size());
    std::size_t end = source.find(latex::kCiteMark, keys_at);
    // An unclosed span takes the rest of the text as its keys.
    if (end == npos) end = source.size();
    std::string_view keys = source.substr(keys_at, end - keys_at);
    out.push_back('[');
    do {
      const std::size_t comma = keys.find(',');
      const std::string_view key = TrimSpace(keys.substr(0, comma));
      keys = comma == npos ? std::string_view() : TrimSpace(keys.substr(comma + 1));
      std::int32_t slot = table.FindKey(key);
      // Only entries are cited: a section's slot is no entry's.
      if (slot != 0 && table[slot].Key == SectionMarker) slot = 0;
      std::string number = "X";
      std::string_view mark = number;
      if (slot == 0) {
        resolved.missing.emplace_back(key);
      } else {
        number = std::to_string(table[slot].Number);
        // Set again after number changes, because the view taken earlier may no longer match its
        // buffer or length.
        mark = number;
        const auto index = static_cast<std::size_t>(slot);
        // A slot beyond marks, or with an empty mark, shows its number. The link target stays the
        // number either way: number 3 with mark "Kn" links to "#3" and reads "Kn".
        if (index < marks.size() && !marks[index].empty()) mark = marks[index];
      }
      if (linked) {
        out.append("<a class=\"ext\" href=\"#");
        out.append(number);
        out.append("\">");
        out.append(mark);
        out.append("</a>");
      } else {
        out.append(mark);
      }
      out.append(", ");
    } while (!keys.empty());
    out.resize(out.size() - 2);
    out.push_back(']');
    copied = std::min(end + 1, source.size());
    at = source.find(latex::kCiteMark, copied);
  }
  out.append(source.substr(copied));
  return resolved;
}

}  // namespace quillmark
