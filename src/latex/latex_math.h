// Mathematics as TeX sets it, in characters: the letters of each math
// alphabet (Unicode's mathematical letters: 𝑥, ℤ, 𝒜), and the spaces TeX
// puts between atoms by their classes. The entry reader (latex_entry.cpp)
// keeps the state; this file holds the tables.
//
// Characters rather than MathML: a reader's copy of MathML in a browser
// loses the spaces between atoms ("nlogn"), and a page's text, its JSON and
// what a reader copies are one and the same string this way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmark::latex {

// TeX's classes of math atoms. Glue is no atom: it leaves the class of
// what came before in force (\, \quad).
enum class MathClass : std::uint8_t { Ord, Op, Bin, Rel, Open, Close, Punct, Inner, Glue };

// The alphabets of \mathrm, \mathbf... Italic is math's own (letters
// italic, digits and capital Greek upright).
enum class Alphabet : std::uint8_t {
  Italic,
  Roman,      // \mathrm, \operatorname: everything upright
  TextItalic, // \mathit: capital Greek italic too
  Bold,       // \mathbf: upright bold
  BoldItalic, // \boldsymbol
  Sans,
  Mono,
  DoubleStruck,
  Script,   // \mathcal, \mathscr
  Fraktur,
  Keep,  // in a table row: the row changes no alphabet
};

// The class of a character typed in math ("+" a binary operator, "(" an
// opening); letters, digits and anything else are ordinary.
MathClass ClassOfChar(char32_t c);

// c as it is typed in math, in the alphabet: a letter as its mathematical
// letter ("-" is the minus sign, "*" the asterisk operator).
void AppendMathChar(std::string& out, char32_t c, Alphabet alphabet);

// The space TeX puts between an atom of class left and one of class right
// (Glue for left means the start of a list: no space); in scripts, only
// the thin spaces that TeX keeps there.
std::string_view MathSpace(MathClass left, MathClass right, bool in_script);

// The primes of f', f'', f''': one character for up to three.
std::string_view Primes(std::size_t count);

}  // namespace quillmark::latex
