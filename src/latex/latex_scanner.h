// The scanner of the /latex reading: LaTeX text as tokens, read from a stack
// of sources (the entry's own text at the bottom, text put back or produced
// by expansion above it), and the ways a command reads its arguments.
//
// Nothing here recurses: groups are counted, sources are a stack, and every
// byte is looked at a bounded number of times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::latex {

enum class Tok : std::uint8_t {
  End,          // nothing left
  Text,         // a run of ordinary bytes (text holds it)
  Command,      // \name or a control symbol (text holds the name without the backslash)
  Open,         // {
  Close,        // }
  MathShift,    // $ or $$
  Superscript,  // ^
  Subscript,    // _
  Tie,          // a run of ~ (text holds it)
  Space,        // spaces, tabs and at most one line end
  Paragraph,    // a blank line
  Bytes,        // ^^xx byte codes (text holds the bytes they stand for)
};

struct Token {
  Tok kind = Tok::End;
  std::string_view text;  // valid until the next call of the Input
};

class Input {
 public:
  explicit Input(std::string_view text);
  // Starts over on another text, keeping the storage.
  void Reset(std::string_view text);

  // The next token; a command name ends the spaces after it (and one line
  // end) in its own source.
  Token Next();
  // The next byte without taking it, or -1 at the end. Exhausted sources are
  // left behind.
  int Peek() {
    const Source& top = sources_.back();
    const std::string_view view = Current();
    if (top.pos < view.size()) return static_cast<unsigned char>(view[top.pos]);
    return PeekPastEnd();
  }
  void Skip(std::size_t bytes);  // within the current source
  // The rest of the current source.
  std::string_view Rest();
  // Puts text in front of what remains; it is read with "@" a letter where
  // the text it comes from was.
  void Push(std::string text);
  void Push(std::string text, bool at_letter);
  // Puts one command in front of what remains, whatever its name holds (a
  // name made by \csname may hold any character).
  void PushCommand(std::string_view name);
  // Whether "@" is a letter in command names (\makeatletter): from here on
  // in the current text and in what is put in front of it.
  void SetAtLetter(bool letter);
  bool AtLetter() {
    Exhausted();
    return sources_.back().at_letter;
  }
  // The name of a control word that the current text holds next (letters
  // after a backslash), and in length the bytes Next would take for it with
  // the blanks after it; empty where the next token is something else.
  std::string_view PeekControlWord(std::size_t& length);
  // Whether a text token runs on over single spaces between words (the
  // entry reader's ordinary text, where such a space is shown as it is).
  void JoinWords(bool join) { join_words_ = join; }
  // Skips spaces, tabs and line ends (not comments).
  void SkipBlanks();
  // Skips spaces and tabs and at most one line end; a blank line stays.
  void SkipSpacesToParagraph();
  std::size_t Depth() const { return sources_.size(); }

  // Argument readers. Each returns false (and takes nothing) when there is
  // no argument of that shape.
  //
  // A braced group's content without the outer braces, or one token (a
  // character or a command with its backslash); the spaces in front are
  // skipped. At a "}" or the end there is no argument.
  bool ReadArgument(std::string& out);
  // The same, but a braced group only when it closes within limit bytes.
  bool ReadShortArgument(std::string& out, std::size_t limit);
  // [...]: brackets inside braces do not end it; it may span lines.
  bool ReadOptional(std::string& out);
  // The content of delimiter ... delimiter (as \path|x| writes it).
  bool ReadDelimited(std::string& out);
  // A "*" right after a command name.
  bool ReadStar();
  // A TeX number: optional signs, then decimal digits, 'octal, "hex or `c.
  bool ReadNumber(long& value);
  // A dimension: optional signs, a decimal number with . or , and a unit of
  // two letters; or a command (\fill, \parindent). wide says whether it
  // is more than nothing (a register counts as wide); ems, its size in ems
  // of ten points (a register's is unknown: 0).
  bool ReadDimen(bool* wide = nullptr, double* ems = nullptr);
  // A dimension, then "plus" and "minus" dimensions (fil units allowed);
  // whether the natural width is more than nothing.
  bool ReadGlue();
  // A keyword such as "plus" or "to", after optional spaces.
  bool ReadKeyword(std::string_view word);

 private:
  struct Source {
    std::string owned;
    std::string_view view;  // into owned, or the entry's text for the bottom source
    std::size_t pos = 0;
    bool at_letter = false;  // "@" is a letter in command names
    bool command = false;    // the text is one command, "\\" and its name
  };
  // The length of the command name at rest[1...] (a letter name, or one character).
  std::size_t NameLength(std::string_view rest, bool at_letter) const;
  std::string_view Current() const {
    const Source& top = sources_.back();
    return sources_.size() == 1 ? top.view : std::string_view(top.owned);
  }
  bool Exhausted();
  int PeekPastEnd();  // Peek where the current source has ended
  void SkipComment();
  std::size_t BraceEnd(std::string_view text, std::size_t open, std::size_t limit) const;
  bool ReadGroupAcrossSources(std::string& out);

  std::vector<Source> sources_;
  std::string bytes_;  // the bytes of the last ^^ token
  bool join_words_ = false;
};

}  // namespace quillmark::latex
