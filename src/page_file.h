// The output page as a file that appears only when it is complete.
//
// The page is written into a new temporary file in the output's folder and
// renamed over the output at the end, so a run that fails half-way never
// destroys a page the user already has. Where the output names something that
// is not a regular file (a terminal, a pipe, /dev/stdout) the page is written
// to it directly; where it is a symbolic link, the file it points to is
// replaced.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace quillmark {

class PageFile {
 public:
  // Creates the temporary file (or opens the special file). Throws FileError.
  explicit PageFile(const std::string& name);
  PageFile(const PageFile&) = delete;
  PageFile& operator=(const PageFile&) = delete;
  // Removes the temporary file unless Commit succeeded.
  ~PageFile();

  void Write(std::string_view bytes);
  // Flushes, closes and puts the page in place. Throws FileError.
  void Commit();

 private:
  void Fail(int err);

  std::string name_;    // as the user gave it, for messages
  std::string target_;  // the file that is replaced
  std::string temp_;    // empty when writing directly
  std::FILE* file_ = nullptr;
  bool committed_ = false;
};

}  // namespace quillmark
