// The one table of what LaTeX commands mean to the /latex reading of an
// entry. Every command the reading knows is a row here; the reader in
// latex_entry.cpp acts on a row's kind and never tests a command's spelling
// in an entry's text. Only the frame around the text is found by name: the
// entry's head (\bibitem, \harvarditem) and label (\citeauthoryear and
// apacite's \APACyear and \BCnt) in latex_entry.cpp, and the annotation
// and section commands that latex_bibliography.cpp splits off.
#pragma once

#include <cstdint>
#include <string_view>

#include "latex/latex_math.h"
#include "model/bibliography.h"

namespace quillmark::latex {

enum class Act : std::uint8_t {
  Text,       // writes text (UTF-8), with the ligatures of ordinary text
  Literal,    // writes text as it stands
  LineBreak,  // a line break
  Wrap,       // one argument in a style, between the texts open and close
  Switch,     // a style from here to where the enclosing group ends
  Accent,     // a combining mark on the first letter of the argument
  Skip,       // drops `args` arguments (braced or one token)
  SkipWord,   // drops what follows up to the next space (\input file.sty)
  Number,     // drops a TeX number that follows (\penalty0)
  Dimen,      // drops a dimension (\kern-.1em)
  Glue,       // glue, with plus and minus parts (\hskip.2em plus .1em): a space where it has width
  Box,        // \hbox to 3em{...}: drops the box size, keeps the argument
  Rule,       // \vrule height 2pt width 3em: a line as long as a wide rule, nothing for a thin one
  Char,       // \char92: the character of that code
  Url,        // \url{address}: a link showing its verbatim address (see latex_links.h)
  Href,       // \href{address}{text}
  Doi,        // \doi{10.1/x}: a link to https://doi.org/
  Path,       // \path|address| with any delimiter, or braces: the address as text, no link
  Cite,       // \cite*[before][after]{key,key}: links to the cited entries; skip: the model::CiteForm
  Author,     // \BibAuthor{...}: shown in italics, captured
  Title,      // \BibTitle{...}: shown in bold, captured
  Annote,     // \BibAnnote{...}: an annotation block, or a comment with /excanno
  Section,    // \BibSection{label}{title}: a section starts after this entry
  MathOpen,   // \( and \[
  MathClose,  // \) and \]
  Math,       // \ensuremath{...}: the argument in math mode
  MathFont,   // \mathbf{...}: the argument in math, in the row's alphabet, an atom of the row's class
  Delimiter,  // \left and \right: the delimiter that follows, as an atom of the row's class
  Fraction,   // \frac{a}{b}: a over b, shown as a small raised a, a fraction slash and b
  Root,       // \sqrt[n]{x}: the radical sign, and the argument in parentheses unless it is one symbol
  Define,     // \def, \newcommand, \let inside an entry: read and dropped
  Environment,  // \begin{name} (skip 0) acts as \name, \end{name} (skip 1) as \endname, where known
  Macro,      // text is a body with `skip` parameters #1..#9, expanded as a definition's
  Month,      // \APACmonth{07}: the name of the month that a number gives
  Ordinal,    // \nth{21}: a number with its English ordinal suffix, raised when skip is 1; a word as it stands
  If,         // a TeX conditional; skip says which test (IfTest)
  Else,       // \else
  Fi,         // \fi
  NewIf,      // \newif\iffoo: a switch, false, set by \footrue and \foofalse
  IfUndefined,  // \@ifundefined{name}{then}{else}
  IfNextChar,   // \@ifnextchar c{then}{else}: then where the next character, past spaces, is c
  Csname,     // \csname name\endcsname: the command of that name; \relax when it has none
  NameUse,    // \@nameuse{name}: the same with the name as an argument
  ExpandAfter,  // \expandafter: the token after the next expanded first
  MakeAt,     // \makeatletter (skip 1) and \makeatother (skip 0)
  Nothing,    // known and shows nothing (\relax, \cyr, \small)
};

// The tests of Act::If.
enum IfTest : std::uint8_t {
  kIfx,        // two tokens of the same meaning
  kIfDefined,  // a command that has a meaning
  kIfCsname,   // \ifcsname name\endcsname
  kIfFalse,    // what a bibliography cannot be in (\iffalse, \ifvmode, natbib's numbers mode)
  kIfTrue,     // what it is always in (\iftrue, \ifhmode: an entry is a paragraph)
  kIfDim,      // \ifdim<dimen><relation><dimen>: no glue is known, so false
  kIfNum,      // \ifnum<number><relation><number>
};

// Bits of Meaning::flags.
inline constexpr std::uint8_t kUnskip = 1;        // removes the space written before it
inline constexpr std::uint8_t kIgnoreSpaces = 2;  // the spaces after it are dropped
inline constexpr std::uint8_t kStar = 4;          // takes an optional * after its name
// Font styles: italic or bold opens the element only where that style is
// not yet in force; emphasis inside italics turns them off, as \em does.
inline constexpr std::uint8_t kItalic = 8;
inline constexpr std::uint8_t kEmphasis = 16;  // with kItalic
inline constexpr std::uint8_t kBold = 32;
// Url: an address without a scheme is a web address (\BibUrl{www.x.org/a}).
inline constexpr std::uint8_t kWebAddress = 64;
// The command is no part of LaTeX or the packages a bibliography is read
// with: a definition in the preamble takes its place, and a test of whether
// it is defined finds it is not (\doi, which natbib's styles define).
inline constexpr std::uint8_t kYields = 128;
// Wrap, in math: the argument is text, as in \text{...} and \textbf{...}.
inline constexpr std::uint16_t kTextArgument = 256;
// Cite: a second argument after the keys is the note before (\citeaffixed).
inline constexpr std::uint16_t kNoteArgument = 512;

using model::Style;

// A row holds data only: what a style looks like is the renderer's business.
struct Meaning {
  std::string_view name;  // without the backslash
  Act act = Act::Nothing;
  std::string_view text;      // Text, Literal; the text before the argument of Wrap
  std::string_view close;     // Wrap: the text after the argument
  Style style = Style::None;  // Wrap, Switch: the style of the argument or the group
  // Skip, Text: arguments dropped; Wrap: arguments dropped before the kept one;
  // Macro: the parameters of its body
  std::uint8_t skip = 0;
  std::uint8_t optional = 0;  // optional [...] arguments dropped first
  std::uint16_t flags = 0;
  char32_t mark = 0;  // Accent: the combining character
  // In math: the class of the atom the row makes (Text and Literal rows:
  // the symbol; MathFont: its argument), and the alphabet a MathFont or
  // Switch row turns on.
  MathClass math = MathClass::Ord;
  Alphabet alphabet = Alphabet::Keep;
};

// The row for a command name (without the backslash), or nullptr.
const Meaning* FindMeaning(std::string_view name);

// Every row, for tests and documentation.
std::size_t MeaningCount();
const Meaning& MeaningAt(std::size_t index);

}  // namespace quillmark::latex
