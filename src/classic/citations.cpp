#include "classic/citations.h"

#include <array>
#include <charconv>
#include <cstring>

#include "base/spare_buffers.h"
#include "classic/text_rules.h"
#include "base/text_search.h"

namespace quillmark {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// A bibliography that cites much writes millions of links: each is put
// together in a buffer on the stack, the constant pieces copied at their
// known sizes, its number written once without a text of its own, and
// appended in one piece.
void AppendLink(std::string& out, std::string_view key, const BookTable& table, std::vector<Text>& missing) {
  static constexpr std::string_view kOpen = "<a class=\"ext\" href=\"#";
  static constexpr std::string_view kMiddle = "\">";
  static constexpr std::string_view kClose = "</a>, ";
  const std::optional<std::int32_t> found = table.NumberOfKey(key);
  std::array<char, kOpen.size() + kMiddle.size() + kClose.size() + 2 * 16> link;
  char* to = link.data();
  std::memcpy(to, kOpen.data(), kOpen.size());
  to += kOpen.size();
  char* const number = to;
  if (!found) {
    missing.emplace_back(key);
    *to++ = 'X';
  } else {
    to = std::to_chars(to, to + 16, *found).ptr;
  }
  const auto digits = static_cast<std::size_t>(to - number);
  std::memcpy(to, kMiddle.data(), kMiddle.size());
  to += kMiddle.size();
  for (std::size_t i = 0; i < digits; ++i) to[i] = number[i];
  to += digits;
  std::memcpy(to, kClose.data(), kClose.size());
  to += kClose.size();
  out.append(link.data(), static_cast<std::size_t>(to - link.data()));
}

}  // namespace

// A citation's replacement can never form "\cite" with its neighbours, so a
// single left-to-right pass finds the same citations as searching again from
// the start after each one. Deleting every "{" and then every "}" afterwards
// is leaving both out in the same pass: the citations are found in the text
// as it stands, with its braces, and their replacements hold none.
void ResolveCitationsInto(std::string_view source, const BookTable& table, Text& out,
                          std::vector<Text>& missing, SpareBuffers& spares, charset::PageCharset page) {
  static constexpr std::string_view kCite = "\\cite";
  // The text less its braces is written into room made for all of it, which
  // a buffer kept from text to text mostly has already; a citation's links
  // are appended, and after them room is made for each piece as it comes
  // (making it for all the rest after every citation would fill the rest
  // once per citation).
  std::size_t written = 0;
  out.reserve(source.size() + source.size() / 2);  // links make a text longer
  out.resize(source.size());
  const auto copy = [&](std::size_t from, std::size_t to) {
    if (to == from) return;  // braces next to each other
    if (out.size() - written < to - from) out.resize(written + (to - from));
    std::memcpy(out.data() + written, source.data() + from, to - from);
    written += to - from;
  };
  std::size_t copied = 0;             // source[0, copied) is dealt with
  NextByte next_close(source, '}');  // a text without "}" is scanned once
  ForEachByteAmong<'\\', '{', '}'>(source, 0, [&](std::size_t at) __attribute__((always_inline)) {
    if (at < copied) return true;  // inside a citation's keys
    if (source[at] != '\\') {
      copy(copied, at);
      copied = at + 1;
      return true;
    }
    // Most backslashes left in a page's text begin another word: the byte
    // after it tells them before the whole comparison.
    if (source.size() - at < kCite.size() || source[at + 1] != kCite[1] ||
        source.compare(at, kCite.size(), kCite) != 0)
      return true;
    copy(copied, at);
    out.resize(written);
    // "\cite" and the byte (character) after it are consumed unseen.
    const std::size_t s = charset::PastDroppedByte(source, at + kCite.size(), page);
    const std::size_t c = next_close.From(s);
    std::string_view keys = c == npos ? std::string_view() : source.substr(s, c - s);
    out.push_back('[');
    do {
      const std::size_t comma = keys.find(',');
      const std::string_view key = TrimSpace(keys.substr(0, comma));
      keys = comma == npos ? std::string_view() : TrimSpace(keys.substr(comma + 1));
      AppendLink(out, key, table, missing);
    } while (!keys.empty());
    out.resize(out.size() - 2);  // the last ", "
    out.push_back(']');
    copied = c == npos ? s : c + 1;
    written = out.size();
    return true;
  });
  copy(std::min(copied, source.size()), source.size());
  out.resize(written);
  if (FindClosingBracePlaceholder.In(out) != npos) {
    out = ReplaceAllFound(std::move(out), FindClosingBracePlaceholder, "", spares);
  }
}

ResolvedCitations ResolveCitations(Text text, const BookTable& table, SpareBuffers& spares,
                                   charset::PageCharset page) {
  ResolvedCitations resolved;
  static constexpr Finder kCites("\\cite", 0);  // a converted text has few backslashes left
  if (kCites.In(text) != npos) {
    resolved.text = spares.Take(text.size());
    ResolveCitationsInto(text, table, resolved.text, resolved.missing, spares, page);
    spares.GiveBack(std::move(text));
    return resolved;
  }
  // Without a citation only the braces go, in place: a huge text is not
  // held twice.
  char* const data = text.data();
  std::size_t write = 0;
  std::size_t read = 0;
  ForEachByteAmong<'{', '}'>(text, 0, [&](std::size_t brace) {
    if (brace != read) std::memmove(data + write, data + read, brace - read);  // braces side by side
    write += brace - read;
    read = brace + 1;
    return true;
  });
  std::memmove(data + write, data + read, text.size() - read);
  text.resize(write + text.size() - read);
  resolved.text = ReplaceAllFound(std::move(text), FindClosingBracePlaceholder, "", spares);
  return resolved;
}

}  // namespace quillmark
