// An index from keys to numbers by open addressing: the tables of entries
// look keys up once for every citation, which a bibliography that cites
// much does millions of times, and a probe in one flat array costs less
// than a node-based map's division and pointer chase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace quillmark {

class KeyIndex {
 public:
  // Forgets every key and makes room for count of them.
  void Reset(std::size_t count) {
    std::size_t slots = 16;
    while (slots < 2 * count) slots *= 2;  // at most half taken
    slots_.assign(slots, Slot{});
  }
  // Adds key with value (not 0) and a second number beside it, which the
  // same probe finds. The keys' bytes must stay where they are while the
  // index is used; a key already there keeps its first values.
  void Add(std::string_view key, std::uint32_t value, std::uint32_t beside = 0) {
    const std::size_t hash = Hash(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.value == 0) {
        slot = {hash, key, value, beside};
        return;
      }
      if (slot.hash == hash && slot.key == key) return;
    }
  }
  struct Found {
    std::uint32_t value = 0;  // 0 when the key was not added
    std::uint32_t beside = 0;
  };
  Found Lookup(std::string_view key) const {
    if (slots_.empty()) return {};
    const std::size_t hash = Hash(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.value == 0) return {};
      if (slot.hash == hash && slot.key == key) return {slot.value, slot.beside};
    }
  }
  // The value of key, or 0 when it was not added.
  std::uint32_t Find(std::string_view key) const { return Lookup(key).value; }

 private:
  static std::size_t Hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
  struct Slot {
    std::size_t hash = 0;
    std::string_view key;
    std::uint32_t value = 0;
    std::uint32_t beside = 0;  // in what would be the slot's padding
  };
  std::vector<Slot> slots_;
};

}  // namespace quillmark
