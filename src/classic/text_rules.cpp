#include "classic/text_rules.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "base/spare_buffers.h"
#include "base/text_search.h"

namespace quillmark {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The first position p in [from, kept.size()) where pattern occurs in kept
// followed by rest, or npos. Only a few positions are ever asked about.
std::size_t FirstAcross(std::string_view kept, std::size_t from, std::string_view rest,
                        std::string_view pattern) {
  for (std::size_t p = from; p < kept.size(); ++p) {
    std::size_t i = 0;
    for (; i < pattern.size(); ++i) {
      const std::size_t at = p + i;
      char c;
      if (at < kept.size()) {
        c = kept[at];
      } else if (at - kept.size() < rest.size()) {
        c = rest[at - kept.size()];
      } else {
        break;  // the text ends first
      }
      if (c != pattern[i]) break;
    }
    if (i == pattern.size()) return p;
  }
  return npos;
}

}  // namespace

// ------------------------------------------------------------------ ReplaceAll
//
// Replacing the first occurrence and searching again from the start is the
// same as one left-to-right pass in which every replacement is followed by a
// look back over the few bytes before it: the text before the replaced
// occurrence held no occurrence, so the next one either starts in the last
// |old| - 1 bytes before the replacement (or inside it), or lies entirely in
// the untouched rest of the text.
Text ReplaceAll(Text text, std::string_view old, std::string_view replacement, SpareBuffers& spares) {
  return ReplaceAllFound(std::move(text), Finder(old), replacement, spares);
}

Text ReplaceAllFound(Text text, const Finder& finder, std::string_view replacement, SpareBuffers& spares) {
  ReplaceAllIn(text, finder, replacement, spares);
  return text;
}

// In place: the chain runs one row after another on the same text, and a row
// that finds nothing costs no moves of it.
void ReplaceAllIn(Text& text, const Finder& finder, std::string_view replacement, SpareBuffers& spares) {
  const std::string_view old = finder.pattern();
  if (old.empty()) return;
  std::size_t pos = finder.In(text);
  if (pos == npos) return;
  // One byte for another (line breaks into spaces, in every entry): nothing
  // new can form, and the bytes are swapped where they stand.
  if (old.size() == 1 && replacement.size() == 1) {
    // Every byte is written back, changed or not, so that the loop has no
    // branch and the compiler takes sixteen or more bytes a step.
    const char from = old[0];
    const char to = replacement[0];
    char* const data = text.data();
    const std::size_t size = text.size();
    for (std::size_t i = pos; i < size; ++i) data[i] = data[i] == from ? to : data[i];
    return;
  }

  // When no occurrence can reach into the replacement (its first byte is not
  // in old, and old's first byte is not in it), or old is one byte that the
  // replacement does not hold, nothing new can form: one plain pass will do,
  // in place when the text does not grow.
  const bool isolated = old.size() == 1 ? replacement.find(old[0]) == npos
                                        : !replacement.empty() && old.find(replacement[0]) == npos &&
                                              replacement.find(old[0]) == npos;
  if (replacement.size() <= old.size()) {
    // The text never grows, so it is rewritten in place: what is kept,
    // data[0, write), always ends before the untouched rest,
    // data[read, size), since every step takes at least as many bytes from
    // the rest as it puts in what is kept.
    char* const data = text.data();
    const std::size_t size = text.size();
    const std::size_t m = old.size();
    const std::size_t r = replacement.size();
    std::size_t write = pos;
    std::size_t read = pos;
    for (;;) {
      // pos is the first occurrence in the untouched rest.
      if (write != read) std::memmove(data + write, data + read, pos - read);
      write += pos - read;
      std::size_t prefix = write;  // data[0, prefix) holds no occurrence
      read = pos + m;
      std::memcpy(data + write, replacement.data(), r);
      write += r;
      // As below: occurrences that start at most |old| - 1 bytes back from
      // the replacement, formed with the kept bytes or the rest.
      while (!isolated) {
        const std::size_t from = prefix >= m - 1 ? prefix - (m - 1) : 0;
        const std::size_t start =
            FirstAcross(std::string_view(data, write), from, std::string_view(data + read, size - read), old);
        if (start == npos) break;
        const std::size_t kept = write - start;
        if (kept >= m) {
          std::memmove(data + start + r, data + start + m, kept - m);
          write = start + r + (kept - m);
        } else {
          read += m - kept;
          write = start + r;
        }
        std::memcpy(data + start, replacement.data(), r);
        prefix = start;
      }
      pos = finder.In(std::string_view(data, size), read);
      if (pos == npos) break;
    }
    std::memmove(data + write, data + read, size - read);
    text.resize(write + size - read);
    return;
  }

  const std::string_view source(text);
  std::size_t rest = 0;  // start of the untouched rest in source
  std::size_t room = text.size() + (replacement.size() > old.size() ? text.size() / 4 : 0);
  if (isolated) {
    // One byte for a longer text (a tie into "&nbsp;") is counted first, so
    // the result is sized once, and a run of the byte takes no search.
    const bool byte = old.size() == 1;
    if (byte) room = source.size() + static_cast<std::size_t>(std::count(source.begin() + pos, source.end(), old[0])) *
                                         (replacement.size() - 1);
    TextBuilder built(spares, room);
    while (pos != npos) {
      built.Append(source.substr(rest, pos - rest));
      built.Append(replacement);
      rest = pos + old.size();
      while (byte && rest < source.size() && source[rest] == old[0]) {
        built.Append(replacement);
        ++rest;
      }
      pos = finder.In(source, rest);
    }
    built.Append(source.substr(rest));
    spares.GiveBack(std::move(text));
    text = built.Finish();
    return;
  }

  std::string out = spares.Take(room);

  for (;;) {
    // pos is the first occurrence in the untouched rest.
    out.append(source.substr(rest, pos - rest));
    std::size_t prefix = out.size();  // out[0, prefix) holds no occurrence
    rest = pos + old.size();
    out.append(replacement);
    // Occurrences that start before the rest: at most |old| - 1 bytes back
    // from the replacement, and reaching at most |old| - 1 bytes into the rest.
    for (;;) {
      const std::size_t from = prefix >= old.size() - 1 ? prefix - (old.size() - 1) : 0;
      const std::size_t start = FirstAcross(out, from, source.substr(rest), old);
      if (start == npos) break;
      const std::size_t kept = out.size() - start;  // bytes of the occurrence and after it in out
      if (kept >= old.size()) {
        // The occurrence lies inside what was kept; what follows it stays.
        const std::string after = out.substr(start + old.size());
        out.resize(start);
        out.append(replacement);
        out.append(after);
      } else {
        rest += old.size() - kept;
        out.resize(start);
        out.append(replacement);
      }
      prefix = start;
    }
    pos = finder.In(source, rest);
    if (pos == npos) break;
  }
  out.append(source.substr(rest));
  spares.GiveBack(std::move(text));
  text = std::move(out);
}

// ------------------------------------------------------------- ExtractSections
//
// One pass from left to right. The text before a command holds no command,
// but what the command leaves behind can complete one with the bytes before
// it, so each search looks back up to eleven bytes into what has been kept.
Text ExtractSections(Text text, SectionFindings& found, SpareBuffers& spares, charset::PageCharset page) {
  static constexpr std::string_view kCommand = "\\BibSection{";
  static constexpr std::string_view kTail = "BibSection{";  // the command less its backslash
  static constexpr Finder kFindCommand(kCommand);
  if (kFindCommand.In(text) != npos) {
    const std::string_view source(text);
    NextByte next_close(source, '}');
    std::string out = spares.Take(text.size());
    std::size_t rest = 0;       // untouched rest of the text in source
    std::size_t look_back = 0;  // out[0, look_back) cannot start a command
    std::string window;
    for (;;) {
      // Find the first command in out[look_back..] + source[rest..].
      std::size_t command_at;  // where the command starts in out (kept text)
      std::size_t after;       // first byte after the command in source
      window.assign(out, look_back, npos);
      const std::size_t in_out = window.size();
      window.append(source.substr(rest, kCommand.size() - 1));
      const std::size_t hit = window.find(kCommand);
      if (hit != npos && hit < in_out) {
        command_at = look_back + hit;
        after = rest + (kCommand.size() - (out.size() - command_at));
      } else {
        const std::size_t pos = kFindCommand.In(source, rest);
        if (pos == npos) break;
        out.append(source.substr(rest, pos - rest));
        command_at = out.size();
        after = pos + kCommand.size();
      }
      out.resize(command_at);  // out is now the text before the command

      const std::size_t close = next_close.From(after);
      std::string label;
      std::string title;
      if (close == npos) {
        // No "}" anywhere after: the command only loses its backslash.
        out.append(kTail);
        rest = after;
      } else {
        label.assign(source.substr(after, close - after));
        std::size_t t = charset::PastDroppedByte(source, close + 1, page);
        // The title takes complete inner groups, then runs to the next "}".
        for (;;) {
          const std::size_t c = next_close.From(t);
          if (c == npos) break;
          const void* open = std::memchr(source.data() + t, '{', c - t);
          if (open == nullptr) {
            title.append(source.substr(t, c - t));
            t = c;
            break;
          }
          title.append(source.substr(t, c - t + 1));
          t = c + 1;
        }
        rest = t;  // the title's closing brace stays in the text
      }
      look_back = command_at >= kCommand.size() - 1 ? command_at - (kCommand.size() - 1) : 0;
      found.sections.push_back({std::move(label), std::move(title)});
    }
    out.append(source.substr(rest));
    spares.GiveBack(std::move(text));
    text = std::move(out);
  }

  NoteFirstSectionTitle(text, found);
  return text;
}

void NoteFirstSectionTitle(std::string_view text, SectionFindings& found) {
  // A first section whose title stands on the next line gets it from there.
  std::string_view t(text);
  while (!t.empty() && t.front() == ' ' && t.size() > 2) t.remove_prefix(1);
  if (!t.empty() && t.front() == '{') {
    const std::size_t c = t.find('}');
    if (c != npos) found.first_section_title.emplace(t.substr(0, c + 1));
  }
}

}  // namespace quillmark
