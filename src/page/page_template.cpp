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
  LineReader tpl = LineReader::Open(name, "template file");
  // A template is the head of a page; anything this large is no template
  // (a device, a bibliography named by mistake), and a UTF-8 page holds
  // all of it in memory.
  tpl.LimitTo(kTemplateLimit, "cannot use template file", "larger than 16 MiB");
  return tpl;
}

}  // namespace quillmark
