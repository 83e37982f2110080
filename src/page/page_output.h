// The page's way out, as every renderer takes it: the target the run names,
// opened with its template, and a sink for the page's bytes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "input/line_reader.h"
#include "page/page_charset.h"

namespace quillmark {

struct Run;

// Where the page goes: the output file named in the settings, which appears
// only once the page is complete (template read from the file the settings
// name), or the end of a text in memory (template bytes given).
struct PageTarget {
  std::string* memory = nullptr;
  std::string_view memory_template;
};

// Takes the page's bytes in pieces, in order.
class PageSink {
 public:
  virtual void Put(std::string_view bytes) = 0;

 protected:
  ~PageSink() = default;
};

// Opens the target and the template as a page of the given charset takes
// it, lets write fill the page, and puts the page in place. Throws FileError.
using PageWriter = std::function<void(LineReader& tpl, PageSink& out)>;
void WritePageThrough(Run& run, const PageTarget& target, charset::PageCharset page, const PageWriter& write);

// The same for a page that takes no template.
using BarePageWriter = std::function<void(PageSink& out)>;
void WriteBarePage(Run& run, const PageTarget& target, const BarePageWriter& write);

}  // namespace quillmark
