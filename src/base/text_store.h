// Copies of short texts that stay where they are until the store goes, for
// tables that hold many small texts as views: a few large blocks cost less
// time and memory than a heap block per text (no block headers, no room to
// spare, no call to the allocator for each).
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmark {

class TextStore {
 public:
  TextStore() = default;
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;
  TextStore(TextStore&& from) noexcept { *this = std::move(from); }
  TextStore& operator=(TextStore&& from) noexcept {
    blocks_ = std::move(from.blocks_);
    free_ = std::exchange(from.free_, nullptr);
    left_ = std::exchange(from.left_, 0);
    return *this;
  }

  // A copy of text, which no later Keep moves.
  std::string_view Keep(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > kLongText) {
      // A long text goes alone, so that the block being filled wastes at
      // most a quarter of itself; that block stays the last one.
      auto alone = std::make_unique_for_overwrite<char[]>(text.size());
      char* const at = alone.get();
      std::copy(text.begin(), text.end(), at);
      blocks_.insert(left_ != 0 ? blocks_.end() - 1 : blocks_.end(), std::move(alone));
      return {at, text.size()};
    }
    if (text.size() > left_) {
      free_ = blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(kBlock)).get();
      left_ = kBlock;
    }
    char* const at = free_;
    std::copy(text.begin(), text.end(), at);
    free_ += text.size();
    left_ -= text.size();
    return {at, text.size()};
  }

  // Small beside the usual table of a few hundred KiB, large beside its
  // texts of a few dozen bytes each.
  static constexpr std::size_t kBlock = std::size_t{64} << 10;
  // Texts longer than this are kept in a block of their own.
  static constexpr std::size_t kLongText = kBlock / 4;

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;  // the last block's free bytes
  std::size_t left_ = 0;
};

}  // namespace quillmark
