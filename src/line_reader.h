// Reading text files line by line, the way bibliographies and templates are
// read: a line ends at LF or CR LF (the ending is not part of the line), a CR
// not followed by LF is dropped, and the byte 0x1A ends the text. At the start
// of a line it ends the input; inside a line it ends that line, and the rest
// of the physical line up to its LF is skipped.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace quillmark {

namespace charset {
class Utf8Census;
}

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

  // True when no byte is left or the next byte is 0x1A.
  bool AtEnd();
  // Reads the next line into line (empty at the end of the input).
  void ReadLine(std::string& line);
  void Close();

  // From now on every line read is also fed to census, each followed by a
  // line feed; nullptr stops it. The census must outlive the reading.
  void CountInto(charset::Utf8Census* census) { census_ = census; }

 private:
  bool Fill();  // false at end of data
  void ReadLineBytes(std::string& line);
  void Swap(LineReader& other) noexcept;

  std::FILE* file_ = nullptr;
  std::string name_;
  bool memory_ = false;
  const char* cur_ = nullptr;
  const char* end_ = nullptr;
  std::string buffer_;
  charset::Utf8Census* census_ = nullptr;
};

}  // namespace quillmark
