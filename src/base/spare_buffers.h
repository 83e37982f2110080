// Byte buffers handed back by texts that are done with, for the next text to
// be built in. Every rule builds its result in a new text and drops the one
// it read, so an entry that passes through two dozen rules would otherwise
// allocate and free two dozen buffers.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace quillmark {

// A few buffers of ordinary size; a huge text's buffer is not kept, so the
// pool never holds more than a few hundred KiB. Each run owns one pool (in
// its scratch storage) and hands it to the rules that build texts.
class SpareBuffers {
 public:
  SpareBuffers() = default;
  SpareBuffers(const SpareBuffers&) = delete;
  SpareBuffers& operator=(const SpareBuffers&) = delete;

  // An empty text with room for at least capacity bytes: a kept buffer that
  // is large enough, else the largest one kept, grown.
  std::string Take(std::size_t capacity) {
    std::string buffer = Pick(capacity);
    buffer.clear();
    buffer.reserve(capacity);
    return buffer;
  }

  // A text of at least size bytes for a caller that writes them all before
  // it reads one: a kept buffer keeps the bytes it had, so that only bytes
  // beyond them are filled.
  std::string TakeToOverwrite(std::size_t size) {
    std::string buffer = Pick(size);
    if (buffer.size() < size) buffer.resize(size);
    return buffer;
  }

  // Keeps the text's buffer for a later Take, in place of the smallest kept
  // one when all places are taken; the text is left empty.
  void GiveBack(std::string&& text) {
    const std::size_t capacity = text.capacity();
    if (capacity > 15 && capacity <= kKeepAtMost) {
      if (pooled_ < kPoolSize) {
        pool_[pooled_++] = std::move(text);
      } else {
        std::size_t smallest = 0;
        for (std::size_t i = 1; i < pooled_; ++i) {
          if (pool_[i].capacity() < pool_[smallest].capacity()) smallest = i;
        }
        if (pool_[smallest].capacity() < capacity) pool_[smallest] = std::move(text);
      }
    }
    text.clear();
  }

 private:
  // A kept buffer with room for capacity bytes (the smallest that fits), or
  // the largest one kept, or a new one; as it was given back.
  std::string Pick(std::size_t capacity) {
    std::string buffer;
    if (pooled_ > 0) {
      std::size_t pick = 0;
      for (std::size_t i = 1; i < pooled_; ++i) {
        const bool fits = pool_[i].capacity() >= capacity;
        const bool picked_fits = pool_[pick].capacity() >= capacity;
        // The smallest that fits, or the largest when none does.
        if (fits ? !picked_fits || pool_[i].capacity() < pool_[pick].capacity()
                 : !picked_fits && pool_[i].capacity() > pool_[pick].capacity()) {
          pick = i;
        }
      }
      buffer = std::move(pool_[pick]);
      pool_[pick] = std::move(pool_[--pooled_]);
    }
    return buffer;
  }

  static constexpr std::size_t kKeepAtMost = std::size_t{64} * 1024;
  static constexpr std::size_t kPoolSize = 4;
  std::array<std::string, kPoolSize> pool_;
  std::size_t pooled_ = 0;
};

// A text built piece by piece, with one check for room per piece: the
// passes that replace many short pieces spend most of their time appending.
class TextBuilder {
 public:
  TextBuilder(SpareBuffers& spares, std::size_t capacity) : buffer_(spares.TakeToOverwrite(capacity)) {}
  // Inlined into each pass's inner loop, where it belongs.
  [[gnu::always_inline]] void Append(std::string_view bytes) {
    if (buffer_.size() - size_ < bytes.size()) Grow(bytes.size());
    char* const at = buffer_.data() + size_;
    if (bytes.size() <= 16) {
      for (std::size_t i = 0; i < bytes.size(); ++i) at[i] = bytes[i];
    } else {
      std::memcpy(at, bytes.data(), bytes.size());
    }
    size_ += bytes.size();
  }
  std::string Finish() {
    buffer_.resize(size_);
    return std::move(buffer_);
  }

 private:
  void Grow(std::size_t more) { buffer_.resize(std::max(2 * buffer_.size(), size_ + more)); }
  std::string buffer_;
  std::size_t size_ = 0;
};

}  // namespace quillmark
