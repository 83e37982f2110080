#include "text_rules.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "spare_buffers.h"
#include "text_search.h"

namespace quillmark {

namespace {

constexpr std::size_t npos = std::string_view::npos;

}  // namespace

namespace {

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
  const std::string_view old = finder.pattern();
  if (old.empty()) return text;
  std::size_t pos = finder.In(text);
  if (pos == npos) return text;

  // When no occurrence can reach into the replacement (its first byte is not
  // in old, and old's first byte is not in it), or old is one byte that the
  // replacement does not hold, nothing new can form: one plain pass will do,
  // in place when the text does not grow.
  const bool isolated = old.size() == 1 ? replacement.find(old[0]) == npos
                                        : !replacement.empty() && old.find(replacement[0]) == npos &&
                                              replacement.find(old[0]) == npos;
  if (isolated && replacement.size() <= old.size()) {
    char* const data = text.data();
    std::size_t write = pos;
    std::size_t read = pos;
    while (pos != npos) {
      if (write != read) std::memmove(data + write, data + read, pos - read);
      write += pos - read;
      std::memcpy(data + write, replacement.data(), replacement.size());
      write += replacement.size();
      read = pos + old.size();
      pos = finder.In(text, read);
    }
    std::memmove(data + write, data + read, text.size() - read);
    text.resize(write + text.size() - read);
    return text;
  }

  const std::string_view source(text);
  const std::size_t room = text.size() + (replacement.size() > old.size() ? text.size() / 4 : 0);
  std::size_t rest = 0;  // start of the untouched rest in source
  if (isolated) {
    TextBuilder built(spares, room);
    while (pos != npos) {
      built.Append(source.substr(rest, pos - rest));
      built.Append(replacement);
      rest = pos + old.size();
      pos = finder.In(source, rest);
    }
    built.Append(source.substr(rest));
    spares.GiveBack(std::move(text));
    return built.Finish();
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
  return out;
}

// ------------------------------------------------------------- ExtractSections
//
// One pass from left to right. The text before a command holds no command,
// but what the command leaves behind can complete one with the bytes before
// it, so each search looks back up to eleven bytes into what has been kept.
Text ExtractSections(Text text, SectionFindings& found, SpareBuffers& spares) {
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
        std::size_t t = std::min(close + 2, source.size());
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

  // A first section whose title stands on the next line gets it from there.
  std::string_view t(text);
  while (!t.empty() && t.front() == ' ' && t.size() > 2) t.remove_prefix(1);
  if (!t.empty() && t.front() == '{') {
    const std::size_t c = t.find('}');
    if (c != npos) found.first_section_title.emplace(t.substr(0, c + 1));
  }
  return text;
}

// ---------------------------------------------------------------- ConvertEntry

namespace {

// The Cyrillic letter names, in capitals, with their offset k from the first
// letter:
//   A 0, B 1, V 2, G 3, D 4, E 5, ZH 6, Z 7, I 8, ISHRT 9, K 10, L 11, M 12,
//   N 13, O 14, P 15, R 16, S 17, T 18, U 19, F 20, H 21, C 22, CH 23, SH 24,
//   SHCH 25, HRDSN 26, ERY 27, SFTSN 28, EREV 29, YU 30, YA 31.
// A name is tried before every shorter name that begins it.
struct Letter {
  int index = -1;  // -1: no letter name here
  std::size_t length = 0;
};

// The letter whose name starts at p (before end), written in small letters
// when small is set, else in capitals.
inline Letter MatchLetter(const char* p, const char* end, bool small) {
  // Small letters are compared as capitals; no other byte turns into one.
  const char shift = small ? 'a' - 'A' : 0;
  const auto at = [&](std::ptrdiff_t i) { return end - p > i ? static_cast<char>(p[i] - shift) : '\0'; };
  const char first = at(0);
  if (first < 'A' || first > 'Z') return {};
  // Each capital's one-letter name (-1: none), and whether a longer name
  // starts with it.
  static constexpr std::array<int, 26> kSingle = {0,  1,  22, 4,  5,  20, 3,  21, 8, -1, 10, 11, 12,
                                                  13, 14, 15, -1, 16, 17, 18, 19, 2, -1, -1, -1, 7};
  switch (first) {
    case 'E':
      if (at(1) == 'R' && at(2) == 'E' && at(3) == 'V') return {29, 4};
      if (at(1) == 'R' && at(2) == 'Y') return {27, 3};
      return {5, 1};
    case 'Z': return at(1) == 'H' ? Letter{6, 2} : Letter{7, 1};
    case 'I':
      return at(1) == 'S' && at(2) == 'H' && at(3) == 'R' && at(4) == 'T' ? Letter{9, 5} : Letter{8, 1};
    case 'S':
      if (at(1) == 'F' && at(2) == 'T' && at(3) == 'S' && at(4) == 'N') return {28, 5};
      if (at(1) == 'H' && at(2) == 'C' && at(3) == 'H') return {25, 4};
      if (at(1) == 'H') return {24, 2};
      return {17, 1};
    case 'H':
      return at(1) == 'R' && at(2) == 'D' && at(3) == 'S' && at(4) == 'N' ? Letter{26, 5} : Letter{21, 1};
    case 'C': return at(1) == 'H' ? Letter{23, 2} : Letter{22, 1};
    case 'Y':
      if (at(1) == 'U') return {30, 2};
      if (at(1) == 'A') return {31, 2};
      return {};
    default: {
      const int index = kSingle[static_cast<std::size_t>(first - 'A')];
      return index < 0 ? Letter{} : Letter{index, 1};
    }
  }
}

// "\CYR" + capital name -> 0xC0 + k; "\cyr" + small name -> 0xE0 + k;
// "\cyr" + capital name -> 0xC0 + k. The replacements are single bytes above
// 0x7F, which can never be part of a name, so the three groups of rules come
// down to one pass with the longest name winning at each place.
Text ReplaceLetters(Text text, SpareBuffers& spares) {
  const char* const source = text.data();
  const char* const end = source + text.size();
  std::string out = spares.Take(text.size());
  out.resize(text.size());  // the result is never longer
  char* write = out.data();
  std::size_t copied = 0;  // source[0, copied) has been dealt with
  ForEachByteAmong<'\\'>(text, 0, [&](std::size_t pos) {
    if (pos < copied) return true;            // inside a replaced name
    if (text.size() - pos < 5) return false;  // no room for "\cyr" and a name
    const char* const p = source + pos;
    const bool upper_prefix = p[1] == 'C' && p[2] == 'Y' && p[3] == 'R';
    const bool lower_prefix = p[1] == 'c' && p[2] == 'y' && p[3] == 'r';
    if (!upper_prefix && !lower_prefix) return true;
    Letter letter = MatchLetter(p + 4, end, lower_prefix);
    unsigned char base = lower_prefix ? 0xE0 : 0xC0;
    if (letter.index < 0 && lower_prefix) {
      letter = MatchLetter(p + 4, end, false);
      base = 0xC0;
    }
    if (letter.index < 0) return true;
    // Letter macros mostly follow each other, with few bytes between.
    if (pos - copied > 16) {
      std::memcpy(write, source + copied, pos - copied);
      write += pos - copied;
    } else {
      for (std::size_t i = copied; i < pos; ++i) *write++ = source[i];
    }
    *write++ = static_cast<char>(base + letter.index);
    copied = pos + 4 + letter.length;
    return true;
  });
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result): out is sized apart
  std::memcpy(write, source + copied, text.size() - copied);
  write += text.size() - copied;
  out.resize(static_cast<std::size_t>(write - out.data()));
  spares.GiveBack(std::move(text));
  return out;
}

}  // namespace

namespace {

// The first rules of the chain in one pass:
//   line break -> " ", "/~" -> "&myTilda", "~" -> "&nbsp;", "&myTilda" -> "/~",
//   "\"---" -> "&mdash;", "---" -> "&mdash;", "--" -> "&ndash;".
// None of the replacements holds a line break, "~", "-" or a double quote, or
// deletes a byte, and none can form "&myTilda" with its neighbours (the name
// has one "&", at its start, and no replacement ends in a prefix of it). So:
// "/~" stays as it is, any other "~" becomes "&nbsp;", a "&myTilda" already in
// the text becomes "/~", and every run of hyphens is the same run it was in
// the text. Within a run, a double quote before it takes the first three
// hyphens as one dash, then every three make an em dash from the left, and
// two left over make an en dash.
Text ReplaceTiesAndDashes(Text text, SpareBuffers& spares);

// Room for the result of that pass: for every "~" from the first replacement
// on to become "&nbsp;", the one rule that grows a text a lot, and a quarter
// more for the others. Kept out of the pass's inner loop.
[[gnu::noinline]] std::size_t TiesAndDashesRoom(std::string_view source, std::size_t from) {
  std::size_t ties = 0;
  ForEachByteAmong<'~'>(source, from, [&](std::size_t) {
    ++ties;
    return true;
  });
  return source.size() + 5 * ties + source.size() / 4 + 16;
}

Text ReplaceTiesAndDashes(Text text, SpareBuffers& spares) {
  static constexpr std::string_view kParked = "&myTilda";
  const std::string_view source(text);
  std::optional<TextBuilder> out;  // made at the first replacement
  std::size_t copied = 0;          // source[0, copied) is dealt with
  const auto put = [&](std::size_t at, std::size_t length, std::string_view replacement) {
    if (!out) out.emplace(spares, TiesAndDashesRoom(source, at));
    if (at != copied) out->Append(source.substr(copied, at - copied));
    out->Append(replacement);
    copied = at + length;
  };
  ForEachByteAmong<'\n', '/', '~', '&', '"', '-'>(source, 0, [&](std::size_t at) {
    if (at < copied) return true;
    const std::string_view rest = source.substr(at);
    switch (source[at]) {
      case '\n': put(at, 1, " "); break;
      case '/':
        if (rest.size() > 1 && rest[1] == '~') put(at, 2, "/~");
        break;
      case '~': put(at, 1, "&nbsp;"); break;
      case '&':
        if (rest.substr(0, kParked.size()) == kParked) put(at, kParked.size(), "/~");
        break;
      case '"':
        if (rest.substr(1, 3) == "---") put(at, 4, "&mdash;");
        break;
      default: {  // a run of hyphens
        std::size_t run = 1;
        while (run < rest.size() && rest[run] == '-') ++run;
        if (run == 1) break;
        std::size_t done = at;
        for (; run >= 3; run -= 3, done += 3) put(done, 3, "&mdash;");
        if (run == 2) put(done, 2, "&ndash;");
        break;
      }
    }
    return true;
  });
  if (!out) return text;
  out->Append(source.substr(copied));
  spares.GiveBack(std::move(text));
  return out->Finish();
}

// "<<" -> "&laquo;", ">>" -> "&raquo;", "``" -> "&#147;", "''" -> "&#148;" in
// one pass: no replacement holds any of the four bytes, so each rule pairs
// the bytes of every run of its own byte from the left, whatever the others
// did.
Text ReplaceDoubledMarks(Text text, SpareBuffers& spares) {
  const std::string_view source(text);
  std::optional<TextBuilder> out;  // made at the first replacement
  std::size_t copied = 0;
  ForEachByteAmong<'<', '>', '`', '\''>(source, 0, [&](std::size_t at) {
    if (at < copied) return true;
    const char mark = source[at];
    std::size_t run = 1;
    while (at + run < source.size() && source[at + run] == mark) ++run;
    if (run == 1) return true;
    if (!out) out.emplace(spares, source.size() + source.size() / 2 + 16);
    std::string_view pair;
    switch (mark) {
      case '<': pair = "&laquo;"; break;
      case '>': pair = "&raquo;"; break;
      case '`': pair = "&#147;"; break;
      default: pair = "&#148;"; break;
    }
    out->Append(source.substr(copied, at - copied));
    for (std::size_t k = 0; k < run / 2; ++k) out->Append(pair);
    copied = at + run - run % 2;  // an odd byte left over stays
    return true;
  });
  if (!out) return text;
  out->Append(source.substr(copied));
  spares.GiveBack(std::move(text));
  return out->Finish();
}

// The rules that search for a backslash word. Most entries hold many
// backslashes (letter macros, \BibAuthor ...), so searching for each word on
// its own would stop at every one of them; instead one pass notes which words
// occur at all, and a rule whose word is absent is skipped. Only deleting
// rules can bring new bytes next to a backslash (a replacement or a fragment
// never starts with a letter or a backslash), so the note is taken again
// after a rule that deleted something.
enum Word : unsigned {
  kSoftHyphen = 1u << 0,   // \-
  kPercent = 1u << 1,      // \%
  kLineBreak = 1u << 2,    // two backslashes
  kRussian = 1u << 3,      // \selectlanguageifdefined{russian}
  kEnglish = 1u << 4,      // \selectlanguageifdefined{english}
  kNewBlock = 1u << 5,     // \newblock
  kEmph = 1u << 6,         // \emph
  kAuthor = 1u << 7,       // \BibAuthor
  kTitle = 1u << 8,        // \BibTitle
  kAnnote = 1u << 9,       // \BibAnnote
  kUrl = 1u << 10,         // \BibUrl
  kCyr = 1u << 11,         // \cyr (and so \cyr\textnumero and the small letters)
  kCapitalCyr = 1u << 12,  // \CYR
};

// A cheap superset: a word counts as present when the bytes that tell it
// from the others are there, which is all the skipping needs.
unsigned WordsIn(std::string_view text) {
  unsigned words = 0;
  const char* const base = text.data();
  const std::size_t size = text.size();
  ForEachByteAmong<'\\'>(text, 0, [&](std::size_t at) {
    const bool room = size - at > 5;  // the usual case: no check per byte
    const auto next = [&](std::size_t i) { return room || size - at > i ? base[at + i] : '\0'; };
    switch (next(1)) {
      case '-': words |= kSoftHyphen; break;
      case '%': words |= kPercent; break;
      case '\\': words |= kLineBreak; break;
      case 's':
        if (next(2) == 'e') words |= kRussian | kEnglish;
        break;
      case 'n':
        if (next(2) == 'e') words |= kNewBlock;
        break;
      case 'e':
        if (next(2) == 'm') words |= kEmph;
        break;
      case 'B':
        if (next(2) == 'i' && next(3) == 'b') {
          switch (next(4)) {
            case 'A': words |= next(5) == 'u' ? kAuthor : kAnnote; break;
            case 'T': words |= kTitle; break;
            case 'U': words |= kUrl; break;
            default: break;
          }
        }
        break;
      case 'c':
        if (next(2) == 'y' && next(3) == 'r') words |= kCyr;
        break;
      case 'C':
        if (next(2) == 'Y' && next(3) == 'R') words |= kCapitalCyr;
        break;
      default: break;
    }
    return true;
  });
  return words;
}

class Chain {
 public:
  Chain(Text text, Scratch& scratch)
      : text_(std::move(text)), words_(WordsIn(text_)), scratch_(scratch), spares_(scratch.spares) {}

  void Replace(Literal old, std::string_view replacement) {
    text_ = ReplaceAllFound(std::move(text_), old.finder, replacement, spares_);
    placeholders_ = Placeholders::kUnknown;
  }
  void Replace(unsigned word, Literal old, std::string_view replacement) {
    if ((words_ & word) == 0) return;
    if (replacement.empty()) {
      Delete(old);
      return;
    }
    text_ = ReplaceAllFound(std::move(text_), old.finder, replacement, spares_);
    placeholders_ = Placeholders::kUnknown;
  }
  // Deleting text joins what stood before it to what follows. A new word can
  // only appear where a backslash stands shortly before such a junction (a
  // word is told by at most five bytes after its backslash, and a cascade of
  // deletions starts at most one pattern length back), so the note is taken
  // again only when some occurrence has a backslash that close before it.
  void Delete(Literal old) {
    const Finder& finder = old.finder;
    std::size_t at = finder.In(text_);
    if (at == npos) return;
    const std::size_t reach = std::max<std::size_t>(finder.pattern().size(), 5);
    bool near_backslash = false;
    for (; at != npos && !near_backslash; at = finder.In(text_, at + 1)) {
      for (std::size_t i = at > reach ? at - reach : 0; i < at && !near_backslash; ++i) {
        near_backslash = text_[i] == '\\';
      }
    }
    text_ = ReplaceAllFound(std::move(text_), finder, "", spares_);
    placeholders_ = Placeholders::kUnknown;
    if (near_backslash) words_ = WordsIn(text_);
  }
  // The walks make no new closing-brace placeholders, so whether the text
  // holds one is looked up once, before the first wrap, and stays known
  // until a rule of another kind changes the text. Returns what the wrap
  // found (nothing when its macro is absent).
  WrapFindings Wrap(unsigned word, Literal macro, std::string_view open, std::string_view close) {
    if (word != 0 && (words_ & word) == 0) return {};
    const Finder& finder = macro.finder;
    const std::size_t use = finder.In(text_);
    if (use == npos) return {};
    // A web address's walk depends on the length of the whole text.
    const std::size_t spaces_put = spaces_in_front_;
    PutSpacesInFront();
    if (placeholders_ == Placeholders::kUnknown) {
      placeholders_ =
          FindClosingBracePlaceholder.In(text_) == npos ? Placeholders::kNone : Placeholders::kSome;
    }
    Wrapped wrapped = WrapMacroFound(std::move(text_), finder, open, close, scratch_,
                                     placeholders_ != Placeholders::kNone, use + spaces_put);
    text_ = std::move(wrapped.text);
    return std::move(wrapped.found);
  }
  // No searched text or macro holds a space, so the rules find the same
  // places with or without spaces in front; only a wrap needs the text as
  // it stands. The spaces wait until then, or until the end.
  void SpaceInFront() { ++spaces_in_front_; }
  Text Finish() {
    PutSpacesInFront();
    return std::move(text_);
  }
  unsigned Words() const { return words_; }
  Text& text() {
    placeholders_ = Placeholders::kUnknown;
    return text_;
  }
  SpareBuffers& spares() { return spares_; }

 private:
  enum class Placeholders { kUnknown, kNone, kSome };
  void PutSpacesInFront() {
    if (spaces_in_front_ == 0) return;
    text_.insert(0, spaces_in_front_, ' ');
    spaces_in_front_ = 0;
  }
  Text text_;
  unsigned words_;
  Scratch& scratch_;
  SpareBuffers& spares_;
  Placeholders placeholders_ = Placeholders::kUnknown;
  std::size_t spaces_in_front_ = 0;
};

}  // namespace

ConvertedEntry ConvertEntry(Text text, const Settings& settings, Scratch& scratch) {
  ConvertedEntry converted;
  EntryFindings& found = converted.found;
  Chain chain(ExtractSections(std::move(text), found.sections, scratch.spares), scratch);
  chain.text() = ReplaceTiesAndDashes(std::move(chain.text()), chain.spares());
  chain.Replace(kSoftHyphen, "\\-", "");
  chain.Replace(kPercent, "\\%", "%");
  chain.Replace(kLineBreak, "\\\\", "<br>");
  chain.text() = ReplaceDoubledMarks(std::move(chain.text()), chain.spares());
  chain.Delete("$");
  chain.SpaceInFront();
  chain.Replace(kRussian, "\\selectlanguageifdefined{russian}", "");
  chain.SpaceInFront();
  chain.Replace(kEnglish, "\\selectlanguageifdefined{english}", "");
  chain.Replace(kNewBlock, "\\newblock", "\n\t\t");
  chain.Wrap(kEmph, "\\emph", "<i>", "</i>");
  chain.Wrap(0, "^", "<sup>", "</sup>");
  chain.Wrap(0, "_", "<sub>", "</sub>");
  chain.SpaceInFront();
  found.author = chain
                     .Wrap(kAuthor, "\\BibAuthor",
                           "\n\t<div class=\"bibtitle\"><a name=\"&Index;\" class=\"int\">[&Index;]</a> <i>",
                           "</i>\n\t<br>\n")
                     .capture;
  found.title = chain.Wrap(kTitle, "\\BibTitle", "\t<b>", "</b>").capture;
  if (settings.ExcAnno) {
    chain.Wrap(kAnnote, "\\BibAnnote", "\t</div>\n\t<!--", "-->\n");
  } else {
    chain.Wrap(kAnnote, "\\BibAnnote", "\t</div>\n\t<div class=\"bibannote\">", "</div>\n");
  }
  found.link_targets_cut =
      chain
          .Wrap(kUrl, "\\BibUrl", "\n\t</div>\n\t<div class=\"biburl\"><a class=\"ext\" href=\"http://",
                "</a></div>\n")
          .link_targets_cut;
  chain.Replace(kCyr, "\\cyr\\textnumero", "No.");
  if ((chain.Words() & (kCyr | kCapitalCyr)) != 0) {
    chain.text() = ReplaceLetters(std::move(chain.text()), chain.spares());
  }
  chain.Replace(kCyr, "\\cyr", "");
  converted.html = chain.Finish();
  return converted;
}

}  // namespace quillmark
