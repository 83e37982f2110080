#include "input/charset.h"
#include "base/text_search.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmark::charset {

namespace {

// The characters of the Windows-1251 bytes 0x80 to 0xFF, as the C library's
// iconv has them (a test compares every entry with iconv); 0x98 has none.
// clang-format off
constexpr std::array<char32_t, 128> kWindows1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    kReplacement, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0: А..
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // ..Я
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0: а..
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // ..я
};
// clang-format on

// KOI8-R's bytes 0x80 to 0xFF, as iconv has them: box drawing and signs up to
// 0xBF (with ё at 0xA3 and Ё at 0xB3), then the small letters, then the
// capitals, both in the order of the Latin alphabet they were matched to.
// clang-format off
constexpr std::array<char32_t, 128> kKoi8rHigh = {
    0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524,  // 80
    0x252C, 0x2534, 0x253C, 0x2580, 0x2584, 0x2588, 0x258C, 0x2590,  // 88
    0x2591, 0x2592, 0x2593, 0x2320, 0x25A0, 0x2219, 0x221A, 0x2248,  // 90
    0x2264, 0x2265, 0x00A0, 0x2321, 0x00B0, 0x00B2, 0x00B7, 0x00F7,  // 98
    0x2550, 0x2551, 0x2552, 0x0451, 0x2553, 0x2554, 0x2555, 0x2556,  // A0
    0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x255C, 0x255D, 0x255E,  // A8
    0x255F, 0x2560, 0x2561, 0x0401, 0x2562, 0x2563, 0x2564, 0x2565,  // B0
    0x2566, 0x2567, 0x2568, 0x2569, 0x256A, 0x256B, 0x256C, 0x00A9,  // B8
    0x044E, 0x0430, 0x0431, 0x0446, 0x0434, 0x0435, 0x0444, 0x0433,  // C0: юабцдефг
    0x0445, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E,
    0x043F, 0x044F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0436, 0x0432,
    0x044C, 0x044B, 0x0437, 0x0448, 0x044D, 0x0449, 0x0447, 0x044A,
    0x042E, 0x0410, 0x0411, 0x0426, 0x0414, 0x0415, 0x0424, 0x0413,  // E0: ЮАБЦДЕФГ
    0x0425, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E,
    0x041F, 0x042F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0416, 0x0412,
    0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427, 0x042A,
};
// clang-format on

// Latin-1's bytes 0x80 to 0xFF are the code points of the same number;
// Windows-1252 puts signs and a few letters at 0x80..0x9F and leaves five of
// those bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) unassigned, which keep their
// Latin-1 reading.
constexpr std::array<char32_t, 128> kLatin1High = [] {
  std::array<char32_t, 128> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<char32_t>(0x80 + i);
  return table;
}();
constexpr std::array<char32_t, 128> kWindows1252High = [] {
  // clang-format off
  constexpr std::array<char32_t, 32> kSigns = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
  };
  // clang-format on
  std::array<char32_t, 128> table = kLatin1High;
  for (std::size_t i = 0; i < kSigns.size(); ++i) table[i] = kSigns[i];
  return table;
}();

// The UTF-8 form of every high Windows-1251 byte, so that decoding a byte is
// one copy of at most three bytes.
struct Encoded {
  std::array<char, 4> bytes{};
  std::size_t size = 0;
};

constexpr Encoded EncodeUtf8(char32_t cp) {
  Encoded e;
  auto put = [&e](std::uint32_t b) { e.bytes[e.size++] = static_cast<char>(static_cast<unsigned char>(b)); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
  return e;
}

constexpr std::array<Encoded, 128> EncodeHigh(const std::array<char32_t, 128>& high) {
  std::array<Encoded, 128> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = EncodeUtf8(high[i]);
  return table;
}

constexpr std::array<Encoded, 128> kWindows1251HighUtf8 = EncodeHigh(kWindows1251High);
constexpr std::array<Encoded, 128> kKoi8rHighUtf8 = EncodeHigh(kKoi8rHigh);
constexpr std::array<Encoded, 128> kLatin1HighUtf8 = EncodeHigh(kLatin1High);
constexpr std::array<Encoded, 128> kWindows1252HighUtf8 = EncodeHigh(kWindows1252High);

// The way back, for the characters outside the Russian letters А..я:
// (code point, byte) sorted by code point.
struct Back {
  char32_t cp;
  unsigned char byte;
};
constexpr std::size_t kBackCount = 63;  // 0x80..0xBF less 0x98
constexpr std::array<Back, kBackCount> kWindows1251Back = [] {
  std::array<Back, kBackCount> table{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < 0x40; ++i)
    if (kWindows1251High[i] != kReplacement)
      table[n++] = Back{kWindows1251High[i], static_cast<unsigned char>(0x80 + i)};
  std::sort(table.begin(), table.end(), [](const Back& a, const Back& b) { return a.cp < b.cp; });
  return table;
}();

constexpr bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Eight bytes at once: true when none is above 0x7F.
inline bool EightAscii(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080ULL) == 0;
}

// The first position from i on, in steps of 32 bytes, where the 32 bytes
// there are not all ASCII, or where fewer than 32 are left: a bibliography
// is mostly ASCII, and the census sees every byte of it.
inline std::size_t PastAsciiBlocks(const char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  for (; i + 32 <= n; i += 32) {
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): unaligned loads
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) break;
  }
#endif
  return i;
}

// Whether every byte of p[0, n) is ASCII: the census's question for nearly
// every piece of a bibliography, answered with a few wide loads.
inline bool AllAscii(const char* p, std::size_t n) {
#if defined(__SSE2__)
  if (n >= 16) {
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): unaligned loads
    __m128i any = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    for (std::size_t i = 0; i + 16 <= n; i += 16)
      any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    return _mm_movemask_epi8(any) == 0;
  }
#endif
  if (n >= 8) return EightAscii(p) && EightAscii(p + n - 8);
  for (std::size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
  return true;
}

// The length of the run of ASCII bytes at the start of bytes.
std::size_t AsciiRun(std::string_view bytes) {
  std::size_t i = 0;
  while (i + 8 <= bytes.size() && EightAscii(bytes.data() + i)) i += 8;
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

void AppendReference(std::string& out, char32_t cp) {
  std::array<char, 16> digits{};
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + cp % 10);
    cp /= 10;
  } while (cp != 0);
  out += "&#";
  while (n > 0) out.push_back(digits[--n]);
  out.push_back(';');
}

}  // namespace

// ------------------------------------------------------------ one character

Utf8Step DecodeUtf8(std::string_view bytes) {
  const auto at = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return {lead, 1, true, false};
  // The number of continuation bytes, the range of the first one (which
  // rules out overlong forms, surrogates and values above U+10FFFF), and the
  // lead's bits of the value.
  std::size_t follow = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    follow = 1;
    cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    follow = 2;
    cp = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    follow = 3;
    cp = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacement, 1, false, false};  // 80..C1, F5..FF start nothing
  }
  for (std::size_t i = 1; i <= follow; ++i) {
    if (i >= bytes.size()) return {kReplacement, i, false, true};
    const unsigned char b = at(i);
    if (i == 1 ? (b < low || b > high) : !IsContinuation(b)) return {kReplacement, i, false, false};
    cp = (cp << 6) | (b & 0x3Fu);
  }
  return {cp, follow + 1, true, false};
}

std::size_t CharacterLengthAt(std::string_view bytes, std::size_t at) {
  if (at >= bytes.size()) return 0;
  return DecodeUtf8(bytes.substr(at)).length;
}

std::size_t LastCharacterLength(std::string_view bytes) {
  if (bytes.empty()) return 0;
  // A character is at most four bytes: try the starts from the farthest, and
  // take the first whose character (or damaged piece) ends exactly at the end.
  const std::size_t farthest = std::min<std::size_t>(4, bytes.size());
  for (std::size_t n = farthest; n > 1; --n) {
    const std::string_view tail = bytes.substr(bytes.size() - n);
    const auto lead = static_cast<unsigned char>(tail[0]);
    if (IsContinuation(lead)) continue;
    const Utf8Step step = DecodeUtf8(tail);
    if (step.length == n) return n;
  }
  return 1;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  const Encoded e = EncodeUtf8(cp);
  out.append(e.bytes.data(), e.size);
}

char32_t Windows1251ToCodePoint(unsigned char byte) {
  return byte < 0x80 ? char32_t{byte} : kWindows1251High[byte - 0x80u];
}

int Windows1251Byte(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  if (cp >= 0x0410 && cp <= 0x044F) return static_cast<int>(0xC0 + (cp - 0x0410));
  const auto* found = std::lower_bound(kWindows1251Back.begin(), kWindows1251Back.end(), cp,
                                       [](const Back& b, char32_t c) { return b.cp < c; });
  if (found != kWindows1251Back.end() && found->cp == cp) return found->byte;
  return -1;
}

// -------------------------------------------------------------- detection

void Utf8Census::Feed(std::string_view bytes) { Scan(bytes, false); }

void Utf8Census::FeedLine(std::string_view line) { Scan(line, true); }

void Utf8Census::Scan(std::string_view bytes, bool line_end_follows) {
  if (pending_size_ == 0 && AllAscii(bytes.data(), bytes.size())) return;
  std::size_t i = 0;
  if (pending_size_ > 0) {
    // Complete the sequence the last piece ended in with as many bytes of
    // this one as it needs; a line end after them breaks it off.
    const std::size_t take = std::min(bytes.size(), sizeof pending_ - pending_size_);
    unsigned char joined[sizeof pending_ + 1];
    std::memcpy(joined, pending_, pending_size_);
    std::memcpy(joined + pending_size_, bytes.data(), take);
    std::size_t size = pending_size_ + take;
    if (line_end_follows && take == bytes.size()) joined[size++] = '\n';
    const Utf8Step step = DecodeUtf8({reinterpret_cast<const char*>(joined), size});
    if (step.truncated) {  // still open: this piece was too short
      std::memcpy(pending_ + pending_size_, bytes.data(), take);
      pending_size_ += take;
      high_bytes_ += take;
      return;
    }
    // The pending bytes were a valid start, so the step took all of them.
    i = step.length - pending_size_;
    high_bytes_ += i;
    if (step.valid) {
      ++multibyte_;
    } else {
      ++damaged_;
    }
    pending_size_ = 0;
  }
  const char* const p = bytes.data();
  const std::size_t n = bytes.size();
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  // Counted here and stored once: the loop runs for every byte of the input.
  std::size_t high = 0;
  std::size_t multibyte = 0;
  std::size_t damaged = 0;
  while (i < n) {
    // ASCII first, thirty-two and then eight bytes at a step.
    i = PastAsciiBlocks(p, i, n);
    while (i + 8 <= n && EightAscii(p + i)) i += 8;
    // Then eight bytes at a time while they hold no continuation byte and
    // none follows them: each high byte among them is a damaged piece of its
    // own (a lead byte that nothing continues). That covers most
    // Windows-1251 text, where letters follow letters.
    if (i + 8 < n || (i + 8 == n && line_end_follows)) {
      std::uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      const std::uint64_t high_bits = word & kHigh;
      // A continuation byte is a high byte whose bit 6 is clear.
      const std::uint64_t continuations = high_bits & ~(word << 1);
      if (continuations == 0 && (i + 8 == n || !IsContinuation(static_cast<unsigned char>(p[i + 8])))) {
        // One bit per byte, added up in the top byte.
        const auto count = static_cast<std::size_t>(((high_bits >> 7) * 0x0101010101010101ULL) >> 56);
        high += count;
        damaged += count;
        i += 8;
        continue;
      }
    }
    if (i >= n) break;
    const auto b = static_cast<unsigned char>(p[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    // A high byte that no continuation byte follows is a damaged piece of
    // its own; a two-byte character is what Cyrillic letters are in UTF-8.
    const bool next_continues = i + 1 < n && IsContinuation(static_cast<unsigned char>(p[i + 1]));
    if (!next_continues && (i + 1 < n || line_end_follows)) {
      ++high;
      ++damaged;
      ++i;
      continue;
    }
    if (next_continues && b >= 0xC2 && b <= 0xDF) {
      high += 2;
      ++multibyte;
      i += 2;
      continue;
    }
    const Utf8Step step = DecodeUtf8(bytes.substr(i));
    high += step.length;  // every byte of a multi-byte or damaged piece is high
    if (step.truncated) {
      if (line_end_follows) {
        ++damaged;  // the line end breaks it off
      } else {
        std::memcpy(pending_, bytes.data() + i, step.length);
        pending_size_ = step.length;
      }
      break;
    }
    if (step.valid) {
      ++multibyte;
    } else {
      ++damaged;
    }
    i += step.length;
  }
  high_bytes_ += high;
  multibyte_ += multibyte;
  damaged_ += damaged;
}

Kind Utf8Census::Result() const {
  if (high_bytes_ == 0) return Kind::Ascii;
  const std::size_t bad = damaged();
  if (bad == 0) return Kind::Utf8;
  if (multibyte_ >= kMinMultibyte && bad <= multibyte_ / kDamagedPer) return Kind::Utf8Damaged;
  return Kind::Windows1251;
}

Kind Classify(std::string_view bytes) {
  Utf8Census census;
  census.Feed(bytes);
  return census.Result();
}

bool IsAscii(std::string_view bytes) { return AllAscii(bytes.data(), bytes.size()); }

bool IsValidUtf8(std::string_view bytes) {
  const Kind kind = Classify(bytes);
  return kind == Kind::Ascii || kind == Kind::Utf8;
}

// ------------------------------------------------------------ whole texts

namespace {

void AppendEightBitAsUtf8(std::string& out, std::string_view bytes, const std::array<Encoded, 128>& high) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t run = AsciiRun(bytes.substr(i));
    out.append(bytes.data() + i, run);
    i += run;
    for (; i < bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0x80; ++i) {
      const Encoded& e = high[static_cast<unsigned char>(bytes[i]) - 0x80u];
      out.append(e.bytes.data(), e.size);
    }
  }
}

}  // namespace

void AppendWindows1251AsUtf8(std::string& out, std::string_view bytes) {
  AppendEightBitAsUtf8(out, bytes, kWindows1251HighUtf8);
}

void AppendRepairedUtf8(std::string& out, std::string_view bytes) {
  std::size_t copied = 0;  // bytes before this are in out
  std::size_t i = 0;
  while (i < bytes.size()) {
    i += AsciiRun(bytes.substr(i));
    if (i >= bytes.size()) break;
    const Utf8Step step = DecodeUtf8(bytes.substr(i));
    if (!step.valid) {
      out.append(bytes.data() + copied, i - copied);
      out += kReplacementUtf8;
      copied = i + step.length;
    }
    i += step.length;
  }
  out.append(bytes.data() + copied, bytes.size() - copied);
}

void AppendAsUtf8(std::string& out, std::string_view bytes, Kind kind) {
  switch (kind) {
    case Kind::Ascii:
    case Kind::Utf8: out.append(bytes); return;
    case Kind::Utf8Damaged: AppendRepairedUtf8(out, bytes); return;
    case Kind::Windows1251: AppendWindows1251AsUtf8(out, bytes); return;
  }
}

namespace {

void EncodeWindows1251(std::string& out, std::string_view utf8, bool replacement_as_0x98) {
  // The Windows-1251 byte of every two-byte character (Cyrillic letters, the
  // no-break space), or -1: text dense with them is the common case.
  static const std::array<std::int16_t, 0x800> kTwoByte = [] {
    std::array<std::int16_t, 0x800> bytes{};
    for (char32_t cp = 0; cp < 0x800; ++cp) bytes[cp] = static_cast<std::int16_t>(Windows1251Byte(cp));
    return bytes;
  }();
  // The bytes gather in a small buffer and go out in blocks: appending them
  // one by one to the string costs more than making them.
  std::array<char, 1024> buffer;
  std::size_t filled = 0;
  const auto flush = [&] {
    out.append(buffer.data(), filled);
    filled = 0;
  };
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      const std::size_t run = AsciiRun(utf8.substr(i));
      if (run > buffer.size() - filled) {
        flush();
        if (run > buffer.size()) {
          out.append(utf8.data() + i, run);
          i += run;
          continue;
        }
      }
      std::memcpy(buffer.data() + filled, utf8.data() + i, run);
      filled += run;
      i += run;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF && i + 1 < utf8.size() &&
        IsContinuation(static_cast<unsigned char>(utf8[i + 1]))) {
      const auto cp =
          static_cast<char32_t>(((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu));
      if (kTwoByte[cp] >= 0) {
        if (filled == buffer.size()) flush();
        buffer[filled++] = static_cast<char>(static_cast<unsigned char>(kTwoByte[cp]));
        i += 2;
        continue;
      }
    }
    flush();
    const Utf8Step step = DecodeUtf8(utf8.substr(i));
    if (replacement_as_0x98 && step.valid && step.code_point == kReplacement) {
      out.push_back('\x98');
    } else {
      AppendForPage(out, step.code_point, PageCharset::Windows1251);
    }
    i += step.length;
  }
  flush();
}

}  // namespace

void AppendUtf8AsWindows1251(std::string& out, std::string_view utf8) { EncodeWindows1251(out, utf8, false); }

void AppendUtf8BackToWindows1251(std::string& out, std::string_view utf8) {
  EncodeWindows1251(out, utf8, true);
}

// ---------------------------------------------------------- input charsets

namespace {

const std::array<char32_t, 128>& HighOf(InputCharset charset) {
  switch (charset) {
    case InputCharset::Koi8r: return kKoi8rHigh;
    case InputCharset::Latin1: return kLatin1High;
    case InputCharset::Windows1252: return kWindows1252High;
    case InputCharset::Utf8:
    case InputCharset::Windows1251: break;
  }
  return kWindows1251High;
}

// The way back from an 8-bit charset's high bytes: (code point, byte) sorted
// by code point, all 128 of them (Windows-1251's 0x98 among them as U+FFFD).
using BackTable = std::array<Back, 128>;
constexpr BackTable MakeBack(const std::array<char32_t, 128>& high) {
  BackTable table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = Back{high[i], static_cast<unsigned char>(0x80 + i)};
  std::sort(table.begin(), table.end(), [](const Back& a, const Back& b) { return a.cp < b.cp; });
  return table;
}
constexpr BackTable kKoi8rBack = MakeBack(kKoi8rHigh);
constexpr BackTable kLatin1Back = MakeBack(kLatin1High);
constexpr BackTable kWindows1252Back = MakeBack(kWindows1252High);

void AppendUtf8AsEightBit(std::string& out, std::string_view utf8, const BackTable& back) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    const std::size_t run = AsciiRun(utf8.substr(i));
    out.append(utf8.data() + i, run);
    i += run;
    if (i >= utf8.size()) break;
    const Utf8Step step = DecodeUtf8(utf8.substr(i));
    const auto* found = std::lower_bound(back.begin(), back.end(), step.code_point,
                                         [](const Back& b, char32_t c) { return b.cp < c; });
    if (step.valid && found != back.end() && found->cp == step.code_point) {
      out.push_back(static_cast<char>(found->byte));
    } else {
      AppendReference(out, step.code_point);
    }
    i += step.length;
  }
}

// How likely each high byte of a Cyrillic charset makes Russian text, in
// sixteenths of a bit: log2 of the letter's share of Russian letters, a
// little more for a small letter (text is mostly small letters: 0.6 against
// 0.4), less for signs, and least for what Russian text has no use for (box
// drawing, an unassigned byte).
// clang-format off
constexpr std::array<int, 32> kRussianLetterLog = {  // а..я
    -58, -96, -71, -94, -81, -57, -108, -95, -60, -102, -77, -72, -79, -62, -51, -82,
    -70, -67, -64, -84, -137, -107, -123, -98, -114, -130, -181, -91, -94, -133, -117, -90,
};
// clang-format on
constexpr int kYoLog = -181;
constexpr int kSmallLetterBonus = 9;  // log2(0.6 / 0.4) in sixteenths
constexpr int kSignLog = -64;
constexpr int kOtherCyrillicLog = -128;  // Ukrainian, Belarusian, Serbian letters
constexpr int kImplausibleLog = -256;
// A capital right after a small letter, inside a word: rare in the right
// charset, and what every capitalised word becomes in the wrong one.
constexpr int kCapitalInWordLog = -48;

constexpr bool IsRussianSign(char32_t cp) {
  switch (cp) {
    case 0x00A0: case 0x00A7: case 0x00A9: case 0x00AB: case 0x00AD: case 0x00B0: case 0x00B1:
    case 0x00B7: case 0x00BB: case 0x2013: case 0x2014: case 0x2018: case 0x2019: case 0x201C:
    case 0x201D: case 0x201E: case 0x2026: case 0x2116:
      return true;
    default: return false;
  }
}

struct RussianWeights {
  std::array<int, 128> log{};
  bool small_at_c0 = false;  // whether 0xC0..0xDF hold the small letters
};

constexpr RussianWeights MakeRussianWeights(const std::array<char32_t, 128>& high) {
  RussianWeights w;
  for (std::size_t i = 0; i < high.size(); ++i) {
    const char32_t cp = high[i];
    if (cp >= 0x0410 && cp <= 0x044F) {
      const bool small = cp >= 0x0430;
      w.log[i] = kRussianLetterLog[(cp - 0x0410) % 32] + (small ? kSmallLetterBonus : 0);
    } else if (cp == 0x0451 || cp == 0x0401) {
      w.log[i] = kYoLog + (cp == 0x0451 ? kSmallLetterBonus : 0);
    } else if (IsRussianSign(cp)) {
      w.log[i] = kSignLog;
    } else if (cp >= 0x0400 && cp <= 0x045F) {
      w.log[i] = kOtherCyrillicLog;
    } else {
      w.log[i] = kImplausibleLog;
    }
  }
  w.small_at_c0 = high[0x40] >= 0x0430;
  return w;
}
constexpr RussianWeights kWindows1251Weights = MakeRussianWeights(kWindows1251High);
constexpr RussianWeights kKoi8rWeights = MakeRussianWeights(kKoi8rHigh);

constexpr bool IsAsciiLetter(unsigned char b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

// The counts the 8-bit judgement is made from, in one pass over the bytes.
struct EightBitCounts {
  std::array<std::size_t, 128> high{};  // how often each byte 0x80..0xFF stands
  // Letter bytes (0xC0..0xFF in every charset here) by their neighbours: one
  // beside an ASCII letter (as an accented letter in a Latin word), or else
  // one beside another high byte (as a letter in a Cyrillic word).
  std::size_t beside_ascii_letter = 0;
  std::size_t in_high_run = 0;
  // Letter bytes followed by a letter byte, by their halves: [0xC0..0xDF
  // first][0xC0..0xDF second], 0 for the lower half and 1 for the upper.
  std::array<std::array<std::size_t, 2>, 2> letter_pairs{};
};

EightBitCounts CountEightBit(std::string_view bytes) {
  EightBitCounts counts;
  const auto at = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const std::size_t n = bytes.size();
  for (std::size_t i = AsciiRun(bytes); i < n; i += 1 + AsciiRun(bytes.substr(i + 1))) {
    const unsigned char b = at(i);
    ++counts.high[b - 0x80u];
    if (b < 0xC0) continue;
    const unsigned char before = i > 0 ? at(i - 1) : ' ';
    const unsigned char after = i + 1 < n ? at(i + 1) : ' ';
    if (IsAsciiLetter(before) || IsAsciiLetter(after)) {
      ++counts.beside_ascii_letter;
    } else if (before >= 0x80 || after >= 0x80) {
      ++counts.in_high_run;
    }
    if (after >= 0xC0) ++counts.letter_pairs[b >= 0xE0 ? 1 : 0][after >= 0xE0 ? 1 : 0];
  }
  return counts;
}

long long RussianScore(const EightBitCounts& counts, const RussianWeights& w) {
  long long score = 0;
  for (std::size_t i = 0; i < counts.high.size(); ++i)
    score += static_cast<long long>(counts.high[i]) * w.log[i];
  // A capital after a small letter: small half first, capital half second.
  const std::size_t small = w.small_at_c0 ? 0 : 1;
  score += static_cast<long long>(counts.letter_pairs[small][1 - small]) * kCapitalInWordLog;
  return score;
}

InputCharset JudgeEightBit(std::string_view bytes) {
  const EightBitCounts counts = CountEightBit(bytes);
  if (counts.beside_ascii_letter > counts.in_high_run) {
    for (std::size_t i = 0; i < 0x20; ++i)
      if (counts.high[i] > 0) return InputCharset::Windows1252;
    return InputCharset::Latin1;
  }
  return RussianScore(counts, kKoi8rWeights) > RussianScore(counts, kWindows1251Weights)
             ? InputCharset::Koi8r
             : InputCharset::Windows1251;
}


struct NamedCharset {
  std::string_view name;  // in small letters
  InputCharset charset;
};
constexpr std::array<NamedCharset, 22> kCharsetNames = {{
    {"utf-8", InputCharset::Utf8},
    {"utf8", InputCharset::Utf8},
    {"windows-1251", InputCharset::Windows1251},
    {"cp1251", InputCharset::Windows1251},
    {"win1251", InputCharset::Windows1251},
    {"x-cp1251", InputCharset::Windows1251},
    {"koi8-r", InputCharset::Koi8r},
    {"koi8r", InputCharset::Koi8r},
    {"koi8", InputCharset::Koi8r},
    {"iso-8859-1", InputCharset::Latin1},
    {"iso8859-1", InputCharset::Latin1},
    {"iso_8859-1", InputCharset::Latin1},
    {"latin1", InputCharset::Latin1},
    {"latin-1", InputCharset::Latin1},
    {"l1", InputCharset::Latin1},
    {"windows-1252", InputCharset::Windows1252},
    {"cp1252", InputCharset::Windows1252},
    {"win1252", InputCharset::Windows1252},
    {"x-cp1252", InputCharset::Windows1252},
    {"ansi", InputCharset::Windows1252},
    {"cp819", InputCharset::Latin1},
    {"ibm819", InputCharset::Latin1},
}};

}  // namespace

CharsetDecision Weigh(std::string_view bytes) {
  Utf8Census census;
  census.Feed(bytes);
  CharsetDecision decision;
  decision.damaged = census.damaged();
  decision.valid_utf8 = decision.damaged == 0;
  if (decision.valid_utf8) return decision;
  if (census.multibyte() >= kMinGoodUtf8 && decision.damaged <= census.multibyte() / kGoodPerDamaged)
    return decision;
  decision.charset = JudgeEightBit(bytes);
  return decision;
}

std::optional<InputCharset> CharsetNamed(std::string_view name) {
  for (const NamedCharset& known : kCharsetNames) {
    if (known.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) same = AsciiLower(name[i]) == known.name[i];
    if (same) return known.charset;
  }
  return std::nullopt;
}

std::string_view KnownCharsetNames() { return "utf-8, windows-1251, koi8-r, iso-8859-1, windows-1252"; }

std::string_view DisplayName(InputCharset charset) {
  switch (charset) {
    case InputCharset::Utf8: return "UTF-8";
    case InputCharset::Windows1251: return "Windows-1251";
    case InputCharset::Koi8r: return "KOI8-R";
    case InputCharset::Latin1: return "ISO-8859-1 (Latin-1)";
    case InputCharset::Windows1252: return "Windows-1252";
  }
  return "UTF-8";
}

char32_t CodePointOf(unsigned char byte, InputCharset charset) {
  if (byte < 0x80) return byte;
  if (charset == InputCharset::Utf8) return kReplacement;
  return HighOf(charset)[byte - 0x80u];
}

void AppendAsUtf8(std::string& out, std::string_view bytes, InputCharset charset) {
  switch (charset) {
    case InputCharset::Utf8: AppendRepairedUtf8(out, bytes); return;
    case InputCharset::Windows1251: AppendEightBitAsUtf8(out, bytes, kWindows1251HighUtf8); return;
    case InputCharset::Koi8r: AppendEightBitAsUtf8(out, bytes, kKoi8rHighUtf8); return;
    case InputCharset::Latin1: AppendEightBitAsUtf8(out, bytes, kLatin1HighUtf8); return;
    case InputCharset::Windows1252: AppendEightBitAsUtf8(out, bytes, kWindows1252HighUtf8); return;
  }
}

std::string ToUtf8(std::string_view bytes, InputCharset charset) {
  std::string out;
  out.reserve(charset == InputCharset::Utf8 ? bytes.size() : bytes.size() + bytes.size() / 2);
  AppendAsUtf8(out, bytes, charset);
  return out;
}

void AppendUtf8BackTo(std::string& out, std::string_view utf8, InputCharset charset) {
  switch (charset) {
    case InputCharset::Utf8: out.append(utf8); return;
    case InputCharset::Windows1251: AppendUtf8BackToWindows1251(out, utf8); return;
    case InputCharset::Koi8r: AppendUtf8AsEightBit(out, utf8, kKoi8rBack); return;
    case InputCharset::Latin1: AppendUtf8AsEightBit(out, utf8, kLatin1Back); return;
    case InputCharset::Windows1252: AppendUtf8AsEightBit(out, utf8, kWindows1252Back); return;
  }
}

// ------------------------------------------------------------------ pages

std::size_t PastDroppedByte(std::string_view bytes, std::size_t at, PageCharset page) {
  if (at >= bytes.size()) return bytes.size();
  return at + (page == PageCharset::Utf8 ? CharacterLengthAt(bytes, at) : 1);
}

void AppendForPage(std::string& out, char32_t cp, PageCharset page) {
  if (page == PageCharset::Utf8) {
    AppendUtf8(out, cp);
    return;
  }
  const int byte = Windows1251Byte(cp);
  if (byte >= 0) {
    out.push_back(static_cast<char>(static_cast<unsigned char>(byte)));
  } else {
    AppendReference(out, (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF ? kReplacement : cp);
  }
}

void AppendUtf8ForPage(std::string& out, std::string_view utf8, PageCharset page) {
  if (page == PageCharset::Utf8) {
    AppendRepairedUtf8(out, utf8);
  } else {
    AppendUtf8AsWindows1251(out, utf8);
  }
}

}  // namespace quillmark::charset
