#include "latex/latex_scanner.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "input/charset.h"

namespace quillmark::latex {

namespace {

// The bytes of the character (or damaged piece) at the start of text.
std::size_t CharLength(std::string_view text) {
  if (text.empty()) return 0;
  return static_cast<unsigned char>(text[0]) < 0x80 ? 1 : charset::DecodeUtf8(text).length;
}

constexpr std::size_t npos = std::string_view::npos;

// Bytes that end a run of ordinary text.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> special{};
  for (const char c : std::string_view("\\{}$^_~% \t\r\n")) special[static_cast<unsigned char>(c)] = true;
  return special;
}();

bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsNameLetter(unsigned char c, bool at_letter) { return IsLetter(c) || (at_letter && c == '@'); }

// Where the name letters from `from` on end.
std::size_t NameLettersEnd(std::string_view text, std::size_t from, bool at_letter) {
  while (from < text.size() && IsNameLetter(static_cast<unsigned char>(text[from]), at_letter)) ++from;
  return from;
}
bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\r'; }

// Past the blanks TeX skips after a control word ending at end: spaces and
// at most one line end.
std::size_t AfterControlWord(std::string_view text, std::size_t end) {
  while (end < text.size() && IsBlank(text[end])) ++end;
  if (end < text.size() && text[end] == '\n') {
    ++end;
    while (end < text.size() && IsBlank(text[end])) ++end;
  }
  return end;
}
bool IsLowerHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
int HexValue(unsigned char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// Optional arguments and short arguments are looked for only this far, so
// that text full of "[" without "]" is not searched again and again.
constexpr std::size_t kOptionalLimit = 128;

}  // namespace

Input::Input(std::string_view text) { sources_.push_back({{}, text, 0}); }

void Input::Reset(std::string_view text) {
  sources_.clear();
  sources_.push_back({{}, text, 0});
}

bool Input::Exhausted() {
  while (sources_.back().pos >= Current().size()) {
    if (sources_.size() == 1) return true;
    sources_.pop_back();
  }
  return false;
}

int Input::PeekPastEnd() {
  return Exhausted() ? -1 : static_cast<unsigned char>(Current()[sources_.back().pos]);
}

void Input::Skip(std::size_t bytes) {
  Source& top = sources_.back();
  top.pos = std::min(top.pos + bytes, Current().size());
}

std::string_view Input::Rest() {
  if (Exhausted()) return {};
  return Current().substr(sources_.back().pos);
}

void Input::Push(std::string text) {
  if (text.empty()) return;
  const bool at_letter = AtLetter();
  sources_.push_back({std::move(text), {}, 0, at_letter, false});
}

void Input::Push(std::string text, bool at_letter) {
  if (text.empty()) return;
  sources_.push_back({std::move(text), {}, 0, at_letter, false});
}

void Input::PushCommand(std::string_view name) {
  const bool at_letter = AtLetter();
  sources_.push_back({"\\" + std::string(name), {}, 0, at_letter, true});
}

void Input::SetAtLetter(bool letter) {
  Exhausted();
  sources_.back().at_letter = letter;
}

std::size_t Input::NameLength(std::string_view rest, bool at_letter) const {
  if (rest.size() < 2) return 0;
  if (!IsNameLetter(static_cast<unsigned char>(rest[1]), at_letter)) return CharLength(rest.substr(1));
  return NameLettersEnd(rest, 2, at_letter) - 1;
}

void Input::SkipBlanks() {
  for (int c = Peek(); IsBlank(c) || c == '\n'; c = Peek()) Skip(1);
}

void Input::SkipSpacesToParagraph() {
  int c = Peek();
  while (IsBlank(c)) Skip(1), c = Peek();
  if (c != '\n') return;
  Skip(1);
  for (c = Peek(); IsBlank(c); c = Peek()) Skip(1);
}

void Input::SkipComment() {
  const std::string_view rest = Rest();
  const std::size_t end = rest.find('\n');
  Skip(end == npos ? rest.size() : end + 1);
  if (end == npos) return;
  for (int c = Peek(); IsBlank(c); c = Peek()) Skip(1);
}

std::string_view Input::PeekControlWord(std::size_t& length) {
  if (Exhausted()) return {};
  const Source& top = sources_.back();
  const std::string_view view = Current();
  const std::size_t pos = top.pos;
  if (view[pos] != '\\' || pos + 1 >= view.size() || (top.command && pos == 0) ||
      !IsNameLetter(static_cast<unsigned char>(view[pos + 1]), top.at_letter))
    return {};
  const std::size_t end = NameLettersEnd(view, pos + 2, top.at_letter);
  length = AfterControlWord(view, end) - pos;
  return view.substr(pos + 1, end - pos - 1);
}

Token Input::Next() {
  for (;;) {
    if (Exhausted()) return {Tok::End, {}};
    const std::string_view view = Current();
    Source& top = sources_.back();
    const std::size_t pos = top.pos;
    const auto c = static_cast<unsigned char>(view[pos]);
    switch (c) {
      case '\\': {
        if (pos + 1 >= view.size()) {
          top.pos = view.size();  // a backslash at the end of its source stands for nothing
          continue;
        }
        const auto next = static_cast<unsigned char>(view[pos + 1]);
        if (top.command && pos == 0) {
          top.pos = view.size();
          return {Tok::Command, view.substr(1)};
        }
        if (IsNameLetter(next, top.at_letter)) {
          // A letter name, the commonest token.
          const std::size_t end = NameLettersEnd(view, pos + 2, top.at_letter);
          // The spaces after the name, in its own source: the name stays
          // where it is, so it needs no copy.
          top.pos = AfterControlWord(view, end);
          return {Tok::Command, view.substr(pos + 1, end - pos - 1)};
        }
        if (next == '^' && pos + 3 < view.size() && view[pos + 2] == '^') {
          // TeX reads ^^ codes before it makes names: \^^b is \".
          const auto a = static_cast<unsigned char>(view[pos + 3]);
          const bool hex = pos + 4 < view.size() && IsLowerHex(a) && IsLowerHex(static_cast<unsigned char>(view[pos + 4]));
          const int code = hex ? HexValue(a) * 16 + HexValue(static_cast<unsigned char>(view[pos + 4]))
                               : a < 64 ? a + 64 : a - 64;
          if (a < 0x80 && code >= 0x21 && code < 0x7F && !IsLetter(static_cast<unsigned char>(code))) {
            bytes_.assign(1, static_cast<char>(code));
            top.pos = pos + (hex ? 5 : 4);
            return {Tok::Command, bytes_};
          }
        }
        if (IsBlank(next) || next == '\n') {
          top.pos = pos + 2;
          SkipSpacesToParagraph();
          return {Tok::Command, " "};
        }
        const std::size_t length = CharLength(view.substr(pos + 1));
        top.pos = pos + 1 + length;
        return {Tok::Command, view.substr(pos + 1, length)};
      }
      case '{': top.pos = pos + 1; return {Tok::Open, {}};
      case '}': top.pos = pos + 1; return {Tok::Close, {}};
      case '$':
        top.pos = pos + (pos + 1 < view.size() && view[pos + 1] == '$' ? 2 : 1);
        return {Tok::MathShift, {}};
      case '^': {
        // ^^xx stands for the byte 0xxx; ^^c for the character 64 away from c.
        std::size_t at = pos;
        bytes_.clear();
        while (at + 2 < view.size() && view[at + 1] == '^' && view[at] == '^') {
          const auto a = static_cast<unsigned char>(view[at + 2]);
          if (at + 3 < view.size() && IsLowerHex(a) && IsLowerHex(static_cast<unsigned char>(view[at + 3]))) {
            bytes_.push_back(
                static_cast<char>(HexValue(a) * 16 + HexValue(static_cast<unsigned char>(view[at + 3]))));
            at += 4;
          } else if (a < 0x80) {
            bytes_.push_back(static_cast<char>(a < 64 ? a + 64 : a - 64));
            at += 3;
          } else {
            break;
          }
        }
        if (at != pos) {
          top.pos = at;
          return {Tok::Bytes, bytes_};
        }
        top.pos = pos + 1;
        return {Tok::Superscript, {}};
      }
      case '_': top.pos = pos + 1; return {Tok::Subscript, {}};
      case '~': {
        std::size_t end = pos + 1;
        while (end < view.size() && view[end] == '~') ++end;
        top.pos = end;
        return {Tok::Tie, view.substr(pos, end - pos)};
      }
      case '%': SkipComment(); continue;
      case ' ':
      case '\t':
      case '\r':
      case '\n': {
        std::size_t end = pos;
        int lines = 0;
        while (end < view.size() && (IsBlank(view[end]) || view[end] == '\n')) lines += view[end++] == '\n';
        top.pos = end;
        return {lines >= 2 ? Tok::Paragraph : Tok::Space, {}};
      }
      default: {
        std::size_t end = pos + 1;
        while (end < view.size() && !kSpecial[static_cast<unsigned char>(view[end])]) ++end;
        // Words apart by one space, most of an entry: one text where the
        // reader takes such a space as it would take the space token.
        while (join_words_ && end + 1 < view.size() && view[end] == ' ' &&
               !kSpecial[static_cast<unsigned char>(view[end + 1])]) {
          end += 2;
          while (end < view.size() && !kSpecial[static_cast<unsigned char>(view[end])]) ++end;
        }
        top.pos = end;
        return {Tok::Text, view.substr(pos, end - pos)};
      }
    }
  }
}

// The position of the "}" that closes the "{" at open, looking at most limit
// bytes ahead; npos when it is not there. A backslash escapes the byte after it.
std::size_t Input::BraceEnd(std::string_view text, std::size_t open, std::size_t limit) const {
  std::size_t depth = 0;
  const std::size_t stop = limit >= text.size() - open ? text.size() : open + limit;
  for (std::size_t i = open; i < stop; ++i) {
    const char c = text[i];
    if (c == '\\') {
      ++i;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return i;
    }
  }
  return npos;
}

bool Input::ReadArgument(std::string& out) {
  for (;;) {
    SkipBlanks();
    if (Peek() != '%') break;
    SkipComment();
  }
  const int c = Peek();
  if (c == -1 || c == '}') return false;
  const std::string_view rest = Rest();
  if (c == '{') {
    const std::size_t end = BraceEnd(rest, 0, npos);
    if (end == npos && sources_.size() > 1) return ReadGroupAcrossSources(out);
    // An unclosed group runs to the end of its source.
    out.assign(rest.substr(1, end == npos ? npos : end - 1));
    Skip(end == npos ? rest.size() : end + 1);
    return true;
  }
  std::size_t length = 1;
  const Source& top = sources_.back();
  if (top.command && top.pos == 0) {
    length = rest.size();
  } else if (c == '\\' && rest.size() > 1) {
    length = 1 + NameLength(rest, top.at_letter);
  } else {
    length = CharLength(rest);
  }
  out.assign(rest.substr(0, length));
  Skip(length);
  if (c == '\\' && length > 1 && IsNameLetter(static_cast<unsigned char>(rest[1]), top.at_letter))
    SkipSpacesToParagraph();
  return true;
}

// A group opened in text put back in front (\expandafter puts back a lone
// "{" before what it expanded) closes in a source further on: the argument
// spans them, each byte read once. One that never closes runs to the end.
bool Input::ReadGroupAcrossSources(std::string& out) {
  out.clear();
  std::size_t depth = 0;
  bool first = true;
  while (!Exhausted()) {
    const Source& top = sources_.back();
    const std::string_view rest = Current().substr(top.pos);
    std::size_t i = 0;
    if (first) {
      depth = 1;
      i = 1;
      first = false;
    }
    const std::size_t start = i;
    // A command put back whole is a name, whatever characters it holds.
    for (; !top.command && i < rest.size(); ++i) {
      const char c = rest[i];
      if (c == '\\') {
        ++i;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}' && --depth == 0) {
        out.append(rest.substr(start, i - start));
        Skip(i + 1);
        return true;
      }
    }
    out.append(rest.substr(start));
    if (top.command && rest.size() > 1 && IsNameLetter(static_cast<unsigned char>(rest[1]), top.at_letter))
      out.push_back(' ');  // ends the name before the next source's letters
    Skip(rest.size());
  }
  return true;
}

bool Input::ReadShortArgument(std::string& out, std::size_t limit) {
  for (int c = Peek(); IsBlank(c); c = Peek()) Skip(1);
  if (Peek() == '{') {
    const std::string_view rest = Rest();
    const std::size_t end = BraceEnd(rest, 0, limit);
    if (end == npos) return false;
    out.assign(rest.substr(1, end - 1));
    Skip(end + 1);
    return true;
  }
  return ReadArgument(out);
}

bool Input::ReadOptional(std::string& out) {
  for (int c = Peek(); IsBlank(c); c = Peek()) Skip(1);
  if (Peek() != '[') return false;
  const std::string_view rest = Rest();
  std::size_t depth = 0;
  const std::size_t stop = std::min(rest.size(), kOptionalLimit);
  for (std::size_t i = 1; i < stop; ++i) {
    const char c = rest[i];
    if (c == '\\') {
      ++i;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 0) return false;
      --depth;
    } else if (c == ']' && depth == 0) {
      out.assign(rest.substr(1, i - 1));
      Skip(i + 1);
      return true;
    }
  }
  return false;
}

bool Input::ReadDelimited(std::string& out) {
  SkipBlanks();
  const int c = Peek();
  if (c == -1 || c == '}') return false;
  if (c == '{') return ReadArgument(out);
  const std::string_view rest = Rest();
  // The delimiter is a whole character: a letter outside ASCII is several
  // bytes, and its first byte alone would cut the address in two.
  const std::size_t width = charset::CharacterLengthAt(rest, 0);
  const std::size_t end = rest.find(rest.substr(0, width), width);
  // Without a closing delimiter the rest of the source is the address.
  out.assign(rest.substr(width, end == npos ? npos : end - width));
  Skip(end == npos ? rest.size() : end + width);
  return true;
}

bool Input::ReadStar() {
  if (Peek() != '*') return false;
  Skip(1);
  return true;
}

bool Input::ReadNumber(long& value) {
  SkipBlanks();
  bool negative = false;
  for (int c = Peek(); c == '-' || c == '+' || IsBlank(c); c = Peek()) {
    negative ^= c == '-';
    Skip(1);
  }
  const std::string_view rest = Rest();
  value = 0;
  std::size_t i = 0;
  auto digits = [&](int base) {
    std::size_t start = i;
    while (i < rest.size()) {
      const auto d = static_cast<unsigned char>(rest[i]);
      int v = -1;
      if (d >= '0' && d <= '9') {
        v = d - '0';
      } else if (base == 16 && d >= 'A' && d <= 'F') {
        v = d - 'A' + 10;
      }
      if (v < 0 || v >= base) break;
      if (value < 0x10FFFF) value = value * base + v;
      ++i;
    }
    return i > start;
  };
  bool found = false;
  if (!rest.empty() && rest[0] == '\'') {
    ++i, found = digits(8);
  } else if (!rest.empty() && rest[0] == '"') {
    ++i, found = digits(16);
  } else if (!rest.empty() && rest[0] == '`') {
    // `c or `\c: the code of the character.
    i = 1;
    if (i < rest.size() && rest[i] == '\\') ++i;
    if (i < rest.size()) {
      const charset::Utf8Step step = charset::DecodeUtf8(rest.substr(i));
      value = static_cast<long>(step.code_point);
      i += step.length;
      found = true;
    }
  } else {
    found = digits(10);
  }
  if (!found) return false;
  Skip(i);
  if (negative) value = -value;
  for (int c = Peek(); IsBlank(c); c = Peek()) Skip(1);  // one space ends a number
  return true;
}

bool Input::ReadDimen(bool* wide, double* ems) {
  if (ems != nullptr) *ems = 0;
  SkipBlanks();
  bool negative = false;
  for (int c = Peek(); c == '-' || c == '+' || IsBlank(c); c = Peek()) {
    negative ^= c == '-';
    Skip(1);
  }
  std::string_view rest = Rest();
  if (wide != nullptr) *wide = !negative;
  if (!rest.empty() && rest[0] == '\\') {
    std::string ignored;
    return ReadArgument(ignored);  // a register such as \parindent
  }
  std::size_t i = 0;
  bool nonzero = false;
  while (i < rest.size() && ((rest[i] >= '0' && rest[i] <= '9') || rest[i] == '.' || rest[i] == ',')) {
    nonzero |= rest[i] >= '1' && rest[i] <= '9';
    ++i;
  }
  if (i == 0) return false;
  if (wide != nullptr) *wide = nonzero && !negative;
  std::string number(rest.substr(0, i));
  for (char& c : number) c = c == ',' ? '.' : c;
  const double value = std::strtod(number.c_str(), nullptr) * (negative ? -1 : 1);
  Skip(i);
  SkipBlanks();
  ReadKeyword("true");
  rest = Rest();
  if (ems != nullptr) {
    // Points per unit, at the ten-point size of a bibliography's text.
    constexpr std::pair<std::string_view, double> kUnits[] = {
        {"pt", 1},      {"em", 10},         {"ex", 4.3},      {"mm", 2.845},  {"cm", 28.45},
        {"in", 72.27},  {"bp", 1.00375},    {"pc", 12},       {"dd", 1.07},   {"cc", 12.84}};
    for (const auto& [unit, points] : kUnits) {
      if (rest.substr(0, 2) == unit) *ems = value * points / 10;
    }
  }
  // A unit is two letters; "fil", "fill" and "filll" are the infinite ones.
  if (rest.size() >= 3 && rest.substr(0, 3) == "fil") {
    std::size_t length = 3;
    while (length < rest.size() && length < 5 && rest[length] == 'l') ++length;
    Skip(length);
  } else if (rest.size() >= 2 && IsLetter(static_cast<unsigned char>(rest[0])) &&
             IsLetter(static_cast<unsigned char>(rest[1]))) {
    Skip(2);
  }
  for (int c = Peek(); IsBlank(c); c = Peek()) Skip(1);
  return true;
}

bool Input::ReadGlue() {
  bool wide = false;
  if (!ReadDimen(&wide)) return false;
  if (ReadKeyword("plus")) ReadDimen();
  if (ReadKeyword("minus")) ReadDimen();
  return wide;
}

bool Input::ReadKeyword(std::string_view word) {
  for (int c = Peek(); IsBlank(c) || c == '\n'; c = Peek()) Skip(1);
  const std::string_view rest = Rest();
  if (rest.substr(0, word.size()) != word) return false;
  Skip(word.size());
  return true;
}

}  // namespace quillmark::latex
