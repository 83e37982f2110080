// The header template that starts the page: the file the user names, the
// file html_head.txt in the working folder, or the shipped html_head.txt,
// which is built into the program so that it works from any folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "input/line_reader.h"

namespace quillmark {

// The bytes of the shipped html_head.txt, made into a source file at build
// time.
std::string_view ShippedTemplate();

// Opens the template. A name given with /tpl= (named) must name a file, or
// be empty for standard input; the default name falls back to the shipped
// template when the working folder holds nothing of that name. Throws
// FileError when the file cannot be opened.
// A template longer than kTemplateLimit bytes is refused the same way.
LineReader OpenTemplate(const std::string& name, bool named);

inline constexpr std::size_t kTemplateLimit = std::size_t{16} << 20;

}  // namespace quillmark
