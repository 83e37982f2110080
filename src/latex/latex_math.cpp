#include "latex/latex_math.h"

#include <iterator>

#include "input/charset.h"

namespace quillmark::latex {

namespace {

// TeX's thin, medium and thick math spaces (3, 4 and 5 mu of 18 to the em):
// the thin space, the medium mathematical space (4/18 em exactly) and the
// four-per-em space, the nearest to 5/18 em that Unicode has.
constexpr std::string_view kThin = "\u2009";
constexpr std::string_view kMedium = "\u205F";
constexpr std::string_view kThick = "\u2005";

// The table of The TeXbook, chapter 18: 0 none, 1 thin, 2 medium, 3 thick;
// plus 4 for the spaces that scripts drop. Rows are the left atom's class,
// columns the right one's (Ord Op Bin Rel Open Close Punct Inner).
constexpr std::uint8_t kSpaces[8][8] = {
    {0, 1, 6, 7, 0, 0, 0, 5},  // Ord
    {1, 1, 0, 7, 0, 0, 0, 5},  // Op
    {6, 6, 0, 0, 6, 0, 0, 6},  // Bin
    {7, 7, 0, 0, 7, 0, 0, 7},  // Rel
    {0, 0, 0, 0, 0, 0, 0, 0},  // Open
    {0, 1, 6, 7, 0, 0, 0, 5},  // Close
    {5, 5, 0, 5, 5, 5, 5, 5},  // Punct
    {5, 1, 6, 7, 5, 0, 5, 5},  // Inner
};

struct Letters {
  char32_t capital;  // A
  char32_t small;    // a
  char32_t digit;    // 0, or 0 where the alphabet has no digits of its own
};

// Unicode's mathematical alphanumeric symbols, by alphabet (Italic, Roman
// and TextItalic share the plain and italic rows).
Letters LettersOf(Alphabet alphabet) {
  switch (alphabet) {
    case Alphabet::Italic:
    case Alphabet::TextItalic: return {0x1D434, 0x1D44E, 0};
    case Alphabet::Bold: return {0x1D400, 0x1D41A, 0x1D7CE};
    case Alphabet::BoldItalic: return {0x1D468, 0x1D482, 0x1D7CE};
    case Alphabet::Sans: return {0x1D5A0, 0x1D5BA, 0x1D7E2};
    case Alphabet::Mono: return {0x1D670, 0x1D68A, 0x1D7F6};
    case Alphabet::DoubleStruck: return {0x1D538, 0x1D552, 0x1D7D8};
    case Alphabet::Script: return {0x1D49C, 0x1D4B6, 0};
    case Alphabet::Fraktur: return {0x1D504, 0x1D51E, 0};
    case Alphabet::Roman:
    case Alphabet::Keep: break;
  }
  return {'A', 'a', 0};
}

// Letters that Unicode had encoded before the mathematical block, whose
// places in it stay empty.
struct Hole {
  char32_t in_block;
  char32_t letter;
};
constexpr Hole kHoles[] = {
    {0x1D455, 0x210E},                                          // italic h
    {0x1D49D, 0x212C}, {0x1D4A0, 0x2130}, {0x1D4A1, 0x2131},    // script B E F
    {0x1D4A3, 0x210B}, {0x1D4A4, 0x2110}, {0x1D4A7, 0x2112},    // script H I L
    {0x1D4A8, 0x2133}, {0x1D4AD, 0x211B}, {0x1D4BA, 0x212F},    // script M R e
    {0x1D4BC, 0x210A}, {0x1D4C4, 0x2134},                       // script g o
    {0x1D506, 0x212D}, {0x1D50B, 0x210C}, {0x1D50C, 0x2111},    // fraktur C H I
    {0x1D515, 0x211C}, {0x1D51D, 0x2128},                       // fraktur R Z
    {0x1D53A, 0x2102}, {0x1D53F, 0x210D}, {0x1D545, 0x2115},    // double-struck C H N
    {0x1D547, 0x2119}, {0x1D548, 0x211A}, {0x1D549, 0x211D},    // double-struck P Q R
    {0x1D551, 0x2124},                                          // double-struck Z
};

char32_t Filled(char32_t c) {
  for (const Hole& hole : kHoles)
    if (hole.in_block == c) return hole.letter;
  return c;
}

// Greek in the mathematical block: capitals from Alpha, then nabla, the
// small letters from alpha, the partial sign and six variant forms.
constexpr char32_t kVariants[] = {0x03F5, 0x03D1, 0x03F0, 0x03D5, 0x03F1, 0x03D6};

char32_t Greek(char32_t c, Alphabet alphabet) {
  constexpr char32_t kItalic = 0x1D6E2;  // italic capital alpha
  const char32_t base = alphabet == Alphabet::BoldItalic ? 0x1D71C : kItalic;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) {
    // Capitals are upright in math, and change with the alphabet.
    switch (alphabet) {
      case Alphabet::TextItalic: return kItalic + (c - 0x391);
      case Alphabet::Bold: return 0x1D6A8 + (c - 0x391);
      case Alphabet::BoldItalic: return base + (c - 0x391);
      default: return c;
    }
  }
  // Small letters are italic whatever the alphabet, as in TeX, but for
  // \boldsymbol.
  if (c >= 0x3B1 && c <= 0x3C9) return base + 0x1A + (c - 0x3B1);
  for (std::size_t k = 0; k < std::size(kVariants); ++k)
    if (kVariants[k] == c) return base + 0x34 + static_cast<char32_t>(k);
  return c;
}

}  // namespace

MathClass ClassOfChar(char32_t c) {
  switch (c) {
    case '+':
    case '-':
    case '*': return MathClass::Bin;
    case '=':
    case '<':
    case '>':
    case ':': return MathClass::Rel;
    case '(':
    case '[': return MathClass::Open;
    case ')':
    case ']':
    case '!':
    case '?': return MathClass::Close;
    case ',':
    case ';': return MathClass::Punct;
    default: return MathClass::Ord;
  }
}

void AppendMathChar(std::string& out, char32_t c, Alphabet alphabet) {
  const Letters letters = LettersOf(alphabet);
  if (c >= 'A' && c <= 'Z') {
    c = Filled(letters.capital + (c - 'A'));
  } else if (c >= 'a' && c <= 'z') {
    c = Filled(letters.small + (c - 'a'));
  } else if (c >= '0' && c <= '9') {
    if (letters.digit != 0) c = letters.digit + (c - '0');
  } else if (c == '-') {
    c = 0x2212;
  } else if (c == '*') {
    c = 0x2217;
  } else if (c >= 0x391 && c <= 0x3F6) {
    c = Greek(c, alphabet);
  }
  charset::AppendUtf8(out, c);
}

std::string_view MathSpace(MathClass left, MathClass right, bool in_script) {
  if (left == MathClass::Glue || right == MathClass::Glue) return {};
  const std::uint8_t space = kSpaces[static_cast<int>(left)][static_cast<int>(right)];
  if (space == 0 || (in_script && space > 4)) return {};
  switch (space & 3) {
    case 1: return kThin;
    case 2: return kMedium;
    default: return kThick;
  }
}

std::string_view Primes(std::size_t count) {
  switch (count) {
    case 1: return "\u2032";
    case 2: return "\u2033";
    default: return "\u2034";
  }
}

}  // namespace quillmark::latex
