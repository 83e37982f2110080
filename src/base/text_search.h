// Byte-text helpers: substring search tuned for the converter's texts,
// trimming, and a cached search for the next occurrence of one byte.
//
// Bibliography texts are full of backslashes, braces, spaces and entities, so
// a search that looks for a pattern's first byte stops at nearly every macro.
// A Finder looks for the pattern's least common byte instead and checks the
// whole pattern around each hit; it returns the same first occurrence.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmark {

// How common a byte is in bibliography text; lower is rarer. Letters follow
// their frequency in English, with "c", "y" and "r" raised for the Cyrillic
// letter macros ("\cyrz") that fill a third of the entries.
constexpr int ByteCommonnessOf(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c == 'B' || c == 'C' || c == 'Y' || c == 'R' ? 3 : 1;
  if (c >= 'a' && c <= 'z') {
    switch (c) {
      case 'c':
      case 'y':
      case 'r':
      case 'e': return 8;
      case 't':
      case 'a':
      case 'o':
      case 'i':
      case 'n':
      case 's':
      case 'h': return 7;
      case 'l':
      case 'd':
      case 'u':
      case 'm':
      case 'b': return 6;  // b: also "\\Bib..." in every entry
      case 'f':
      case 'g':
      case 'p':
      case 'w': return 5;
      default: return 3;  // v k x j q z
    }
  }
  if (c >= '0' && c <= '9') return 4;
  switch (c) {
    case '\\':
    case '{':
    case '}':
    case ' ':
    case '&':
    case ';':
    case '.':
    case ',':
    case '\n':
    case '~': return 9;
    case '-':
    case '\t':
    case '<':
    case '>':
    case '/':
    case '"':
    case '=': return 6;
    default: return 2;
  }
}

struct ByteCommonnessTable {
  std::array<unsigned char, 256> score{};
  constexpr ByteCommonnessTable() {
    for (std::size_t c = 0; c < score.size(); ++c)
      score[c] = static_cast<unsigned char>(ByteCommonnessOf(static_cast<unsigned char>(c)));
  }
};
inline constexpr ByteCommonnessTable kByteCommonness{};

class Finder {
 public:
  constexpr explicit Finder(std::string_view pattern) : pattern_(pattern) {
    int best = 100;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      const int score = kByteCommonness.score[static_cast<unsigned char>(pattern[i])];
      if (score < best) {
        best = score;
        anchor_ = i;
      }
    }
    ChooseCheck();
  }
  // Searches for the byte at anchor instead, for texts where the caller knows
  // better which byte is rare.
  constexpr Finder(std::string_view pattern, std::size_t anchor) : pattern_(pattern), anchor_(anchor) {
    ChooseCheck();
  }

  constexpr std::string_view pattern() const { return pattern_; }

  // First occurrence of the pattern in text at or after from, or npos.
  std::size_t In(std::string_view text, std::size_t from = 0) const {
    const std::size_t n = pattern_.size();
    if (n == 0 || from > text.size() || text.size() - from < n) return std::string_view::npos;
    if (pairs_) return InPairs(text, from);
    const char key = pattern_[anchor_];
    const char* const base = text.data();
    const char* scan = base + from + anchor_;
    const char* const last = base + (text.size() - n) + anchor_;  // last possible anchor byte
    while (scan <= last) {
      const void* hit = std::memchr(scan, key, static_cast<std::size_t>(last - scan) + 1);
      if (hit == nullptr) break;
      const char* start = static_cast<const char*>(hit) - anchor_;
      if (n == 1) return static_cast<std::size_t>(start - base);
      // One more byte tells most false hits before the whole comparison.
      if (start[check_] == pattern_[check_] && std::memcmp(start, pattern_.data(), n) == 0)
        return static_cast<std::size_t>(start - base);
      scan = static_cast<const char*>(hit) + 1;
    }
    return std::string_view::npos;
  }

 private:
  // The byte compared first after a hit: the next rarest one. A pattern
  // whose rarest byte is still a common one (every byte of "\bibitem" comes
  // every few dozen bytes of a bibliography) is searched for sixteen places
  // a round, on its anchor and check bytes at once, rather than with a
  // library call for every anchor byte.
  constexpr void ChooseCheck() {
    int best = 100;
    check_ = anchor_;
    for (std::size_t i = 0; i < pattern_.size(); ++i) {
      const int score = kByteCommonness.score[static_cast<unsigned char>(pattern_[i])];
      if (i != anchor_ && score < best) {
        best = score;
        check_ = i;
      }
    }
    pairs_ = pattern_.size() > 1 && kByteCommonness.score[static_cast<unsigned char>(pattern_[anchor_])] >= 6;
  }

  std::size_t InPairs(std::string_view text, std::size_t from) const {
    const std::size_t n = pattern_.size();
    const char* const base = text.data();
    const std::size_t last = text.size() - n;  // the last place the pattern can start
    const char key = pattern_[anchor_];
    const char second = pattern_[check_];
    std::size_t at = from;
#if defined(__SSE2__)
    const __m128i keys = _mm_set1_epi8(key);
    const __m128i seconds = _mm_set1_epi8(second);
    for (; at + 15 <= last; at += 16) {
      // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): unaligned loads
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + anchor_));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + check_));
      // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
      auto bits = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, keys), _mm_cmpeq_epi8(b, seconds))));
      for (; bits != 0; bits &= bits - 1) {
        const std::size_t start = at + static_cast<std::size_t>(__builtin_ctz(bits));
        if (std::memcmp(base + start, pattern_.data(), n) == 0) return start;
      }
    }
#endif
    for (; at <= last; ++at) {
      if (base[at + anchor_] == key && base[at + check_] == second &&
          std::memcmp(base + at, pattern_.data(), n) == 0)
        return at;
    }
    return std::string_view::npos;
  }

  std::string_view pattern_;
  std::size_t anchor_ = 0;
  std::size_t check_ = 0;
  bool pairs_ = false;
};

// The ASCII capitals as small letters; every other byte as it is.
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline std::string AsciiLowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// Bytes below 33 (the space and all control bytes) are trimmed from both ends.
inline std::string_view TrimSpace(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) < 33) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) < 33) --end;
  return text.substr(begin, end - begin);
}

// Position of the first byte value ch in [from, size) of text, or npos.
// Remembers its last answer: the callers ask with rising start positions,
// and a text without the byte must not be scanned again for every question.
class NextByte {
 public:
  NextByte(std::string_view text, char ch) : text_(text), ch_(ch) {}
  std::size_t From(std::size_t from) {
    if (from >= text_.size()) return std::string_view::npos;
    if (asked_ <= from && (found_ == std::string_view::npos || found_ >= from)) return found_;
    const void* hit = std::memchr(text_.data() + from, ch_, text_.size() - from);
    asked_ = from;
    found_ = hit == nullptr ? std::string_view::npos
                            : static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data());
    return found_;
  }

 private:
  std::string_view text_;
  char ch_;
  std::size_t asked_ = std::string_view::npos;
  std::size_t found_ = std::string_view::npos;
};

// The position of the first of the bytes Bytes in text at or after from, or
// npos. Sixteen bytes a round, so a short text costs a round or two; for
// bytes that come every few positions, ForEachByteAmong below visits them
// all with less work per hit.
template <char... Bytes>
std::size_t FirstByteAmong(std::string_view text, std::size_t from = 0) {
  const char* const base = text.data();
  const std::size_t size = text.size();
  std::size_t at = from;
#if defined(__SSE2__)
  for (; at + 16 <= size; at += 16) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): an unaligned load
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at));
    const __m128i hits = (_mm_cmpeq_epi8(bytes, _mm_set1_epi8(Bytes)) | ...);
    const auto bits = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (bits != 0) return at + static_cast<std::size_t>(__builtin_ctz(bits));
  }
#endif
  for (; at < size; ++at) {
    if (((base[at] == Bytes) || ...)) return at;
  }
  return std::string_view::npos;
}

// Calls visit(pos) for every position pos >= from of the bytes Bytes in text,
// left to right, while visit returns true. Sixty-four bytes are compared at a
// time, so bytes that come every few positions cost no search call per hit.
template <char... Bytes, typename Visit>
void ForEachByteAmong(std::string_view text, std::size_t from, Visit&& visit) {
  const char* const base = text.data();
  const std::size_t size = text.size();
  std::size_t block = from;
#if defined(__SSE2__)
  // One bit per byte of the sixteen at base + at.
  const auto hits_at = [base](std::size_t at) __attribute__((always_inline)) -> std::uint64_t {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): an unaligned load
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at));
    const __m128i hits = (_mm_cmpeq_epi8(bytes, _mm_set1_epi8(Bytes)) | ...);
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
  };
  // Visits the hits of one round; false once visit said to stop.
  const auto visit_bits = [&](std::size_t at, std::uint64_t bits) __attribute__((always_inline)) {
    for (; bits != 0; bits &= bits - 1) {
      if (!visit(at + static_cast<std::size_t>(std::countr_zero(bits)))) return false;
    }
    return true;
  };
  // Sixty-four bytes a round, then sixteen.
  for (; block + 64 <= size; block += 64) {
    const std::uint64_t bits =
        hits_at(block) | hits_at(block + 16) << 16 | hits_at(block + 32) << 32 | hits_at(block + 48) << 48;
    if (!visit_bits(block, bits)) return;
  }
  for (; block + 16 <= size; block += 16) {
    if (!visit_bits(block, hits_at(block))) return;
  }
  // The last bytes in one more round: the sixteen that end the text, less
  // those seen already, or a short text's bytes copied out.
  if (block < size) {
    if (size >= 16) {
      visit_bits(block, hits_at(size - 16) >> (block - (size - 16)));
    } else {
      alignas(16) char tail[16] = {};
      std::memcpy(tail, base + block, size - block);
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): an aligned load
      const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
      const __m128i hits = (_mm_cmpeq_epi8(bytes, _mm_set1_epi8(Bytes)) | ...);
      const std::uint64_t mask = (std::uint64_t{1} << (size - block)) - 1;
      visit_bits(block, static_cast<unsigned>(_mm_movemask_epi8(hits)) & mask);
    }
  }
#else
  for (; block < size; ++block) {
    if (((base[block] == Bytes) || ...) && !visit(block)) return;
  }
#endif
}

}  // namespace quillmark
