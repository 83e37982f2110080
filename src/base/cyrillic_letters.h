// The Cyrillic letters that bibliographies write as macros (\CYRZH, \cyrzh,
// \cyrZH), for both ways of reading them: the default mode turns the first
// 32 into Windows-1251 bytes, the /latex reading all of them into Unicode.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace quillmark {

struct CyrillicLetter {
  std::string_view name;  // in capitals
  char32_t capital;       // the capital's code point
};

// А to Я first, in the order of the alphabet: the letter with index k is
// U+0410 + k and the Windows-1251 byte 0xC0 + k (its small form 0xE0 + k).
// The letters after them have no place in that run.
inline constexpr CyrillicLetter kCyrillicLetters[] = {
    {"A", 0x410},     {"B", 0x411},    {"V", 0x412},     {"G", 0x413},     {"D", 0x414},     {"E", 0x415},
    {"ZH", 0x416},    {"Z", 0x417},    {"I", 0x418},     {"ISHRT", 0x419}, {"K", 0x41A},     {"L", 0x41B},
    {"M", 0x41C},     {"N", 0x41D},    {"O", 0x41E},     {"P", 0x41F},     {"R", 0x420},     {"S", 0x421},
    {"T", 0x422},     {"U", 0x423},    {"F", 0x424},     {"H", 0x425},     {"C", 0x426},     {"CH", 0x427},
    {"SH", 0x428},    {"SHCH", 0x429}, {"HRDSN", 0x42A}, {"ERY", 0x42B},   {"SFTSN", 0x42C}, {"EREV", 0x42D},
    {"YU", 0x42E},    {"YA", 0x42F},   {"YO", 0x401},    {"II", 0x406},    {"YI", 0x407},    {"IE", 0x404},
    {"USHRT", 0x40E}, {"GUP", 0x490},
};

// How many of them, from the first, run from А to Я.
inline constexpr std::size_t kAlphabetLetters = 32;

// The small letter of a capital.
constexpr char32_t SmallOf(char32_t capital) {
  if (capital >= 0x410 && capital <= 0x42F) return capital + 0x20;
  if (capital >= 0x400 && capital <= 0x40F) return capital + 0x50;
  return capital + 1;  // Ґ, ґ
}

}  // namespace quillmark
