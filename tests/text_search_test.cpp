// The Finder against the library's plain search, on random texts over small
// alphabets (so that the anchor and check bytes match often) with every
// start position, and with anchors the caller picks.
#include "text_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

namespace {

using quillmark::Finder;

std::string Random(std::mt19937_64& rng, std::string_view alphabet, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += alphabet[rng() % alphabet.size()];
  return text;
}

TEST(Finder, FindsWhatThePlainSearchFinds) {
  std::mt19937_64 rng(14);
  const std::string_view alphabets[] = {"ab", "ab\\", "\\bibtem{}", "xyz-~&"};
  for (int round = 0; round < 20000; ++round) {
    const std::string_view alphabet = alphabets[rng() % std::size(alphabets)];
    const std::string pattern = Random(rng, alphabet, 1 + rng() % 6);
    const std::string text = Random(rng, alphabet, rng() % 80);
    const Finder chosen(pattern);
    const Finder anchored(pattern, rng() % pattern.size());
    for (std::size_t from = 0; from <= text.size() + 1; ++from) {
      const std::size_t want = from > text.size() ? std::string_view::npos : std::string_view(text).find(pattern, from);
      ASSERT_EQ(chosen.In(text, from), want) << "\"" << pattern << "\" in \"" << text << "\" from " << from;
      ASSERT_EQ(anchored.In(text, from), want) << "\"" << pattern << "\" in \"" << text << "\" from " << from;
    }
  }
}

TEST(Finder, ReadsNoByteOutsideTheText) {
  // The text ends where the buffer ends; a search that read past the last
  // byte would be caught by the sanitizer build.
  for (std::size_t length = 0; length < 70; ++length) {
    const std::unique_ptr<char[]> buffer(new char[length]);
    std::fill(buffer.get(), buffer.get() + length, 'a');
    const std::string_view text(buffer.get(), length);
    EXPECT_EQ(Finder("ab").In(text), std::string_view::npos);
    EXPECT_EQ(Finder("aa").In(text), length >= 2 ? 0 : std::string_view::npos);
    if (length >= 3) {
      EXPECT_EQ(Finder("aaa").In(text, length - 3), length - 3);
    }
  }
}

}  // namespace
