#include "page/page_template.h"

#include <sys/stat.h>

#include <cerrno>

namespace quillmark {

LineReader OpenTemplate(const std::string& name, bool named) {
  struct stat st {};
  // Only a name that is not there at all falls back: a template the user
  // keeps there but cannot read (or a link to nowhere) is an error to report.
  if (!named && !name.empty() && ::lstat(name.c_str(), &st) != 0 && errno == ENOENT)
    return LineReader(ShippedTemplate());
  return LineReader::Open(name, "template file");
}

}  // namespace quillmark
