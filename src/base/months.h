// The months' names as the standard BibTeX styles print them. Their first
// three letters, in small letters, are the styles' month macros and the
// abbreviations a month field is written in: jan, feb, ..., dec.
#pragma once

#include <array>
#include <string_view>

namespace quillmark {

inline constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March", "April", "May", "June",
    "July", "August", "September", "October", "November", "December"};

}  // namespace quillmark
