// Character sets: telling UTF-8 from Windows-1251, decoding either into
// UTF-8, and writing characters for a page in either charset.
//
// The program keeps text as bytes. A page is written either in Windows-1251
// (the default) or in UTF-8 (/utf8); inputs and templates arrive in either.
// Everything here is linear in its input, keeps no state between calls
// (except a Utf8Census being fed), and appends to a caller's string rather
// than allocating per byte or per character.
//
// Damaged UTF-8: a byte sequence that is not UTF-8 counts as damaged in
// maximal pieces, the way browsers and Python count them: a lead byte and the
// continuation bytes that may follow it, up to the first byte that may not;
// any other byte that cannot start a sequence is one piece. Each piece
// decodes to one U+FFFD. Overlong forms, surrogates (U+D800..U+DFFF) and code
// points above U+10FFFF are damaged like any other invalid sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmark::charset {

inline constexpr char32_t kReplacement = 0xFFFD;

// --------------------------------------------------------------- detection

// What the bytes of a file are.
enum class Kind {
  Ascii,        // no byte above 0x7F: the same text in every charset here
  Utf8,         // valid UTF-8 with at least one multi-byte character
  Utf8Damaged,  // UTF-8 apart from a few damaged pieces (see Utf8Census)
  Windows1251,  // anything else
};

// Counts over bytes fed in pieces of any size; a sequence may be split
// between two pieces. Feed the bytes in order, then read Kind().
//
// The rule for Utf8Damaged: 8-bit tools that cut a text after so many bytes
// (BibTeX abbreviating a first name, say) cut a two-byte letter in two and
// leave a damaged piece now and then; Windows-1251 text, read as UTF-8, is
// almost nothing but damaged pieces (a Cyrillic letter is a lead byte, and
// the next letter is not a continuation byte). So a text that is not valid
// UTF-8 is taken as damaged UTF-8 when it holds at least kMinMultibyte valid
// multi-byte characters and at most one damaged piece per kDamagedPer of them.
class Utf8Census {
 public:
  static constexpr std::size_t kMinMultibyte = 16;
  static constexpr std::size_t kDamagedPer = 16;

  void Feed(std::string_view bytes);
  // The same as Feed(line) and then Feed("\n"), in one step.
  void FeedLine(std::string_view line);
  Kind Result() const;  // counts a sequence left open at the end as damaged

  std::size_t high_bytes() const { return high_bytes_; }  // bytes above 0x7F
  std::size_t multibyte() const { return multibyte_; }    // valid multi-byte characters
  std::size_t damaged() const { return damaged_ + (pending_size_ > 0 ? 1 : 0); }

 private:
  void Scan(std::string_view bytes, bool line_end_follows);

  std::size_t high_bytes_ = 0;
  std::size_t multibyte_ = 0;
  std::size_t damaged_ = 0;
  // The start of a sequence that the last piece ended inside (at most 3 bytes).
  unsigned char pending_[4] = {};
  std::size_t pending_size_ = 0;
};

Kind Classify(std::string_view bytes);
bool IsValidUtf8(std::string_view bytes);
// Whether no byte is above 0x7F, answered with wide loads.
bool IsAscii(std::string_view bytes);

// ----------------------------------------------------------- one character

// One step of UTF-8 decoding at the start of bytes (which must not be empty).
struct Utf8Step {
  char32_t code_point;  // kReplacement when the piece is damaged
  std::size_t length;   // bytes taken: the character, or the damaged piece
  bool valid;
  bool truncated;  // damaged only because bytes ran out: more might complete it
};
Utf8Step DecodeUtf8(std::string_view bytes);

// The length of the character that starts at bytes[at], as DecodeUtf8 takes
// it (a damaged piece counts as one character); 0 at or beyond the end. For
// code that must not cut a character in two.
std::size_t CharacterLengthAt(std::string_view bytes, std::size_t at);
// The length of the last character of bytes, for cutting one off the end;
// 0 for an empty text. A damaged piece at the end counts as one character.
std::size_t LastCharacterLength(std::string_view bytes);

// Appends cp as UTF-8; a surrogate or a value above U+10FFFF becomes U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);

// The character of a Windows-1251 byte; 0x98 has none and gives U+FFFD.
char32_t Windows1251ToCodePoint(unsigned char byte);
// The Windows-1251 byte of cp, or -1 when the charset has none.
int Windows1251Byte(char32_t cp);

// ------------------------------------------------------------ whole texts

// Appends Windows-1251 bytes decoded into UTF-8.
void AppendWindows1251AsUtf8(std::string& out, std::string_view bytes);
// Appends bytes with every damaged piece replaced by U+FFFD; valid UTF-8
// is copied as it is.
void AppendRepairedUtf8(std::string& out, std::string_view bytes);
// Appends bytes of the given kind as UTF-8: Ascii and Utf8 as they are,
// Utf8Damaged repaired, Windows1251 decoded.
void AppendAsUtf8(std::string& out, std::string_view bytes, Kind kind);

// Appends UTF-8 text as Windows-1251 bytes: a character the charset has as
// its byte, any other as a numeric character reference ("&#246;"); a damaged
// piece as "&#65533;".
void AppendUtf8AsWindows1251(std::string& out, std::string_view utf8);

// The way back from AppendWindows1251AsUtf8, for text that came from a
// Windows-1251 file: as AppendUtf8AsWindows1251, except that U+FFFD (which
// the byte 0x98 became) goes back to 0x98. So a Windows-1251 text decoded and
// encoded again, with any ASCII and Windows-1251 characters put in between,
// comes back byte for byte.
void AppendUtf8BackToWindows1251(std::string& out, std::string_view utf8);

// ------------------------------------------------------- input charsets

// The charsets the LaTeX reading takes an input in. Its text is held as
// UTF-8; an input in an 8-bit charset is decoded into it once, whole.
enum class InputCharset {
  Utf8,
  Windows1251,
  Koi8r,
  Latin1,       // ISO-8859-1
  Windows1252,  // Latin-1 with curly quotes, dashes and a few letters at 0x80..0x9F
};

// What Weigh found in a file's bytes.
struct CharsetDecision {
  InputCharset charset = InputCharset::Utf8;
  bool valid_utf8 = true;    // ASCII or UTF-8 without a damaged piece
  std::size_t damaged = 0;   // damaged UTF-8 pieces, when read as UTF-8
};

// The charset of a whole file, judged from all of its bytes in two linear
// counting passes (the second only when the first finds no UTF-8):
// - valid UTF-8 (or ASCII) is UTF-8;
// - UTF-8 with a few damaged pieces among many good characters (at least
//   kMinGoodUtf8 of them and one damaged piece at most per kGoodPerDamaged)
//   is UTF-8, the damaged pieces read as U+FFFD;
// - anything else is 8-bit text, judged by its letters: Cyrillic when its
//   high letters stand in runs (words), Latin when they stand alone between
//   ASCII letters. Cyrillic is Windows-1251 or KOI8-R, whichever reads as
//   likelier Russian (letter frequencies, mostly small letters, capitals only
//   at the start of a word); Latin is Windows-1252 when any byte
//   0x80..0x9F is there (its quotes and dashes), else ISO-8859-1.
// With no evidence either way the file is Windows-1251, the page's own
// charset.
//
// The damaged-UTF-8 rule is looser than Utf8Census's own: the census alone
// must choose between UTF-8 and Windows-1251, where an 8-bit text misread
// costs a whole file; here 8-bit text makes almost nothing but damaged pieces
// (an accident of two bytes that happen to form a UTF-8 character is rare
// beside them), so a file with four good characters to each damaged one is
// UTF-8 that a tool cut here and there.
inline constexpr std::size_t kMinGoodUtf8 = 8;
inline constexpr std::size_t kGoodPerDamaged = 4;
CharsetDecision Weigh(std::string_view bytes);
inline InputCharset Decide(std::string_view bytes) { return Weigh(bytes).charset; }

// The charset a /charset= option names: utf-8, windows-1251, koi8-r,
// iso-8859-1, windows-1252 and their usual aliases (utf8, cp1251, koi8r,
// latin1, l1, cp1252, ...), in any case; nothing for an unknown name.
std::optional<InputCharset> CharsetNamed(std::string_view name);
// The names CharsetNamed knows first, for messages: "utf-8, windows-1251, ...".
std::string_view KnownCharsetNames();
// How the console names a charset: "UTF-8", "ISO-8859-1 (Latin-1)", ...
std::string_view DisplayName(InputCharset charset);

// The character of a byte in an 8-bit charset (for Utf8, the byte when it is
// ASCII, else U+FFFD). Windows-1252's five unassigned bytes give the C1
// control of the same number, as browsers read them, so that every byte has
// one character and comes back from it.
char32_t CodePointOf(unsigned char byte, InputCharset charset);

// Appends bytes in the given charset as UTF-8: UTF-8 repaired
// (AppendRepairedUtf8), Windows-1251 as AppendWindows1251AsUtf8, the other
// charsets through their tables.
void AppendAsUtf8(std::string& out, std::string_view bytes, InputCharset charset);
std::string ToUtf8(std::string_view bytes, InputCharset charset);

// The way back, for console lines made of an input's text: UTF-8 text in the
// input's own charset again. For UTF-8 a copy; for Windows-1251
// AppendUtf8BackToWindows1251; for the others each character their table
// has as its byte, any other as a numeric character reference. So text
// decoded and encoded again comes back byte for byte.
void AppendUtf8BackTo(std::string& out, std::string_view utf8, InputCharset charset);

// ------------------------------------------------------------------ pages

// The charset a page is written in.
enum class PageCharset { Windows1251, Utf8 };

// Appends one character the way a page of the given charset holds it: in a
// UTF-8 page as UTF-8; in a Windows-1251 page as its byte, or as a numeric
// character reference when the charset has none. This is the one call a rule
// that makes characters (a letter macro, an accent) needs.
void AppendForPage(std::string& out, char32_t cp, PageCharset page);
// The same for a whole UTF-8 text: copied into a UTF-8 page (a damaged piece
// as U+FFFD), written by AppendUtf8AsWindows1251 into a Windows-1251 one.
void AppendUtf8ForPage(std::string& out, std::string_view utf8, PageCharset page);

// Where a rule that drops one byte unseen at bytes[at] (the byte after
// "\cite", say) goes on: past that byte, or in a UTF-8 page past the whole
// character there (CharacterLengthAt), so that no character is cut in two.
// Never beyond the end.
std::size_t PastDroppedByte(std::string_view bytes, std::size_t at, PageCharset page);

}  // namespace quillmark::charset
