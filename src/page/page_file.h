// The output page as a file that appears only when it is complete.
//
// The page is written into a new file without a name in the output's folder
// (or, where the file system has none, a temporary file there), named when
// complete and renamed over the output, so a run that fails or is killed
// half-way never destroys a page the user already has nor leaves a file
// behind. Where the output is a symbolic link, the file it points to is
// replaced.
//
// Some outputs are written directly instead: one of the program's own open
// descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N, or a link to one),
// which may be a pipe or a socket, is written through a copy of that
// descriptor; a name whose link chain ends at anything but a regular file (a
// terminal, a device, a pipe) is opened and written.
//
// The page never replaces the run's own input or template (compared by
// device and inode, so links and other names of the same file count), nor an
// existing file the user may not write.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark {

// A file the page must not replace, and the word for it in the refusal
// ("input" gives "it is the input file"). A name that does not exist, or the
// empty name, guards nothing.
struct KeptFile {
  std::string name;
  std::string_view role;
};

class PageFile {
 public:
  // Creates the temporary file (or opens the output to write it directly).
  // Throws FileError.
  explicit PageFile(const std::string& name, const std::vector<KeptFile>& kept = {});
  PageFile(const PageFile&) = delete;
  PageFile& operator=(const PageFile&) = delete;
  // Removes the temporary file unless Commit succeeded.
  ~PageFile();

  void Write(std::string_view bytes);
  // Flushes, closes and puts the page in place. Throws FileError.
  void Commit();

 private:
  [[noreturn]] void Fail(int err);
  [[noreturn]] void Refuse(std::string_view reason);
  void WriteToDescriptor(int fd, const std::vector<KeptFile>& kept);
  void OpenDirect();

  std::string name_;    // as the user gave it, for messages
  std::string target_;  // the file that is replaced
  std::string temp_;    // the page's temporary name, once it has one
  std::FILE* file_ = nullptr;
  bool unnamed_ = false;  // written into a file without a name
  bool direct_ = false;  // written in place, perhaps where the console goes too
  bool committed_ = false;
};

}  // namespace quillmark
