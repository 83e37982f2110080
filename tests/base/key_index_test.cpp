// The key index against std::unordered_map on random keys, many of them
// alike (shared heads, lengths around the eight-byte steps of the hash),
// sized up front or grown as it fills, with repeated keys keeping their
// first values.
#include "base/key_index.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <unordered_map>

namespace quillmark {
namespace {

TEST(KeyIndex, AgreesWithAMapOnRandomKeys) {
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::deque<std::string> keys;  // a deque never moves them
    std::unordered_map<std::string, std::uint32_t> reference;
    KeyIndex index;
    const int count = 1 + static_cast<int>(random() % 3000);
    if (round % 2 == 0) index.Reset(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      std::string key = random() % 2 ? "BibAuthor" : "";
      const std::size_t length = random() % 18;
      for (std::size_t j = 0; j < length; ++j) key += static_cast<char>('a' + random() % 3);
      const auto value = static_cast<std::uint32_t>(i + 1);
      const KeyIndex::Found kept =
          round % 3 == 0 ? index.Insert(key, value, value * 2, [&](std::string_view k) -> std::string_view {
            return keys.emplace_back(k);
          })
                         : index.Add(keys.emplace_back(key), value, value * 2);
      const auto [found, added] = reference.emplace(key, value);
      ASSERT_EQ(kept.value, found->second) << key;
      ASSERT_EQ(kept.beside, found->second * 2) << key;
      static_cast<void>(added);
    }
    EXPECT_EQ(index.size(), reference.size());
    for (const auto& [key, value] : reference) ASSERT_EQ(index.Find(key), value) << key;
    EXPECT_EQ(index.Find("not a key of the round"), 0u);
  }
}

}  // namespace
}  // namespace quillmark
