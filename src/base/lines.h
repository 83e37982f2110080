// The lines of a text held whole in memory (a program's captured output, a
// built-in style sheet), for code that goes through them one by one.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillmark {

// Calls visit(line) for each line of text, without its '\n'. A text that
// ends in '\n' has no empty line after it; one that does not ends in a
// line all the same.
template <typename Visit>
void ForEachLine(std::string_view text, Visit&& visit) {
  for (std::size_t start = 0; start < text.size();) {
    std::size_t stop = text.find('\n', start);
    if (stop == std::string_view::npos) stop = text.size();
    visit(text.substr(start, stop - start));
    start = stop + 1;
  }
}

}  // namespace quillmark
