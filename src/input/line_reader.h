// Reading text files line by line, the way bibliographies and templates are
// read: a line ends at LF or CR LF (the ending is not part of the line), a CR
// not followed by LF is dropped, and the byte 0x1A ends the text. At the start
// of a line it ends the input; inside a line it ends that line, and the rest
// of the physical line up to its LF is skipped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/text_search.h"

namespace quillmark {

namespace charset {
class Utf8Census;
}

// The byte that ends a text.
inline constexpr char EndOfTextByte = 0x1A;

class LineReader {
 public:
  LineReader() = default;
  // Reads from an open stream; the reader closes it unless it is stdin.
  LineReader(std::FILE* file, std::string name);
  // Reads from bytes held by the caller, who keeps them alive.
  explicit LineReader(std::string_view bytes);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  LineReader(LineReader&& other) noexcept;
  LineReader& operator=(LineReader&& other) noexcept;
  ~LineReader();

  // Opens a file by name; the empty name stands for standard input.
  // Throws FileError when it cannot be opened.
  static LineReader Open(const std::string& name, std::string_view what);

  // A text longer than bytes is refused: a FileError "what 'name': reason"
  // is thrown instead of the read that goes past it (at once for a file or
  // bytes known to be longer), so even an endless stream is read only so far.
  void LimitTo(std::size_t bytes, std::string_view what, std::string_view reason);

  // True when no byte is left or the next byte is 0x1A. Asked before every
  // line, so the usual answer, from the buffer, is given inline.
  bool AtEnd() { return (cur_ == end_ && !Refill()) || *cur_ == EndOfTextByte; }
  // Reads the next line into line (empty at the end of the input).
  void ReadLine(std::string& line);
  // Appends lines to text, each after a LF, up to and including the first
  // one that holds pattern, or up to the end of the input. Returns where in
  // text the pattern starts, or npos when no line held it. The pattern must
  // hold no LF, CR or 0x1A. The same as reading line by line, with a search
  // in each line; runs of plain lines are taken in one piece.
  std::size_t AppendLinesThrough(std::string& text, const Finder& pattern);
  // Appends the rest of the lines to text, each followed by a LF; the same
  // as reading them line by line.
  void AppendAllLines(std::string& text);
  void Close();

  // The bytes left to read where that is known (held bytes, a regular
  // file), else nothing.
  std::optional<std::size_t> SizeLeft() const;

  // From now on every line read is also fed to census, each followed by a
  // line feed; nullptr stops it. The census must outlive the reading.
  void CountInto(charset::Utf8Census* census) { census_ = census; }

 private:
  bool Fill() { return cur_ != end_ || Refill(); }  // false at end of data
  bool Refill();                                    // the buffer is used up
  void AppendLine(std::string& line);               // by the line rules
  // AppendLinesThrough with the pattern (none: up to the end) and the LF
  // before each line or after it.
  std::size_t AppendLines(std::string& text, const Finder* pattern, bool lf_before);
  void Swap(LineReader& other) noexcept;

  std::FILE* file_ = nullptr;
  std::string name_;
  bool memory_ = false;
  const char* cur_ = nullptr;
  const char* end_ = nullptr;
  const char* odd_ = nullptr;       // the first CR or 0x1A from some point before cur_, or end_
  std::unique_ptr<char[]> buffer_;  // made at the first read
  std::size_t capacity_ = 0;
  charset::Utf8Census* census_ = nullptr;
  std::size_t limit_ = SIZE_MAX;  // bytes the file may hold
  std::size_t taken_ = 0;         // bytes read from the file
  std::string refusal_;           // the message when it holds more
};

// The rest of the reader's lines, each ended by a line feed, and the reader
// closed. A size hint (the file's size, where it has one) saves growing the
// text step by step.
std::string ReadAllLines(LineReader& reader, std::size_t size_hint = 0);

}  // namespace quillmark
