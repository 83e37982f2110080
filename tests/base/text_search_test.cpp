// The byte search helpers against plain searches, with hits on every side of
// the 16- and 64-byte blocks that ForEachByteAmong compares at a time and
// with the text ending just before, on and after a block edge; the Finder
// also on random texts.
#include "base/text_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Text sizes around the block edges.
const std::size_t kSizes[] = {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 79, 80, 81, 127, 128, 129, 200};

std::vector<std::size_t> Naive(std::string_view text, std::size_t from, std::string_view bytes) {
  std::vector<std::size_t> hits;
  for (std::size_t i = from; i < text.size(); ++i)
    if (bytes.find(text[i]) != npos) hits.push_back(i);
  return hits;
}

TEST(ForEachByteAmong, EveryHitAcrossBlockEdges) {
  for (const std::size_t size : kSizes) {
    // One hit at each position in turn, then two hits together, from several
    // starting points.
    for (std::size_t hit = 0; hit < size; ++hit) {
      std::string text(size, 'x');
      text[hit] = '{';
      if (hit + 1 < size) text[hit + 1] = '}';
      for (const std::size_t from : {std::size_t{0}, hit, hit + 1, size}) {
        SCOPED_TRACE("size " + std::to_string(size) + " hit " + std::to_string(hit) + " from " +
                     std::to_string(from));
        std::vector<std::size_t> got;
        ForEachByteAmong<'{', '}'>(text, from, [&](std::size_t at) {
          got.push_back(at);
          return true;
        });
        EXPECT_EQ(got, Naive(text, from, "{}"));
      }
    }
  }
}

TEST(ForEachByteAmong, StopsWhenTold) {
  const std::string text(130, '~');
  for (const std::size_t stop_after : {1u, 16u, 17u, 64u, 65u, 129u}) {
    std::size_t calls = 0;
    ForEachByteAmong<'~'>(text, 0, [&](std::size_t) { return ++calls < stop_after; });
    EXPECT_EQ(calls, stop_after);
  }
}

TEST(Finder, FirstOccurrenceAcrossBlockEdges) {
  const std::string_view patterns[] = {"x", "\\cite", "\\BibUrl", "&exSKOBKA", "ab"};
  for (const std::string_view pattern : patterns) {
    const Finder finder(pattern);
    for (const std::size_t size : kSizes) {
      for (std::size_t at = 0; at + pattern.size() <= size; ++at) {
        // The pattern at one place, near misses (the pattern less its last
        // byte) everywhere else.
        std::string text;
        while (text.size() < size) text += std::string(pattern.substr(0, pattern.size() - 1)) + "-";
        text.resize(size);
        text.replace(at, pattern.size(), pattern);
        for (const std::size_t from : {std::size_t{0}, at, at + 1}) {
          SCOPED_TRACE(std::string(pattern) + " size " + std::to_string(size) + " at " + std::to_string(at));
          EXPECT_EQ(finder.In(text, from), text.find(pattern, from));
        }
      }
    }
  }
}

// Random texts over small alphabets, where the anchor and check bytes match
// often, with every start and with anchors the caller picks.
TEST(Finder, FindsWhatThePlainSearchFindsOnRandomTexts) {
  std::mt19937_64 rng(14);
  const auto random = [&](std::string_view alphabet, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[rng() % alphabet.size()];
    return text;
  };
  const std::string_view alphabets[] = {"ab", "ab\\", "\\bibtem{}", "xyz-~&"};
  for (int round = 0; round < 20000; ++round) {
    const std::string_view alphabet = alphabets[rng() % std::size(alphabets)];
    const std::string pattern = random(alphabet, 1 + rng() % 6);
    const std::string text = random(alphabet, rng() % 80);
    const Finder chosen(pattern);
    const Finder anchored(pattern, rng() % pattern.size());
    for (std::size_t from = 0; from <= text.size() + 1; ++from) {
      const std::size_t want = from > text.size() ? npos : text.find(pattern, from);
      ASSERT_EQ(chosen.In(text, from), want) << "\"" << pattern << "\" in \"" << text << "\" from " << from;
      ASSERT_EQ(anchored.In(text, from), want) << "\"" << pattern << "\" in \"" << text << "\" from " << from;
    }
  }
}

TEST(NextByte, AnswersRisingQuestions) {
  const std::string text = std::string(70, 'a') + "}" + std::string(70, 'b') + "}";
  NextByte next(text, '}');
  for (std::size_t from = 0; from <= text.size() + 1; ++from)
    EXPECT_EQ(next.From(from), text.find('}', from));
}

TEST(TrimSpace, DropsEveryByteBelow33AtBothEnds) {
  EXPECT_EQ(TrimSpace(" \t\r\n a b \x01\x1F"), "a b");
  EXPECT_EQ(TrimSpace("\x7F!"), "\x7F!");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TrimSpace(""), "");
}

}  // namespace
}  // namespace quillmark
