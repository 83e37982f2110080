// The one hash index of the program: from keys and names to numbers, by
// open addressing. The tables of entries look keys up once for every
// citation, which a bibliography that cites much does millions of times,
// and the LaTeX reading looks a name up for every command of every entry;
// a probe in one flat array costs less than a node-based map's division
// and pointer chase.
//
// A key is compared as its length, its first eight bytes as one word and a
// hash of all of it made eight bytes a step: keys and command names are
// short, so most take one step and need no other comparison than of the
// word, where the library's hash of a string and a compare of the bytes
// cost several times more.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmark {

class KeyIndex {
 public:
  // Forgets every key and makes room for count of them.
  void Reset(std::size_t count) {
    std::size_t slots = 16;
    while (slots < 2 * count) slots *= 2;  // at most half taken
    slots_.assign(slots, Slot{});
    used_ = 0;
  }
  // Adds key with value (not 0) and a second number beside it, which the
  // same probe finds. The keys' bytes must stay where they are while the
  // index is used; a key already there keeps its first values, which are
  // returned. The index grows as it fills.
  struct Found {
    std::uint32_t value = 0;  // 0 when the key was not added
    std::uint32_t beside = 0;
  };
  Found Add(std::string_view key, std::uint32_t value, std::uint32_t beside = 0) {
    return Insert(key, value, beside, [](std::string_view kept) { return kept; });
  }
  // The same for a key whose bytes do not stay: keep(key) gives a copy that
  // does, made only when the key is new.
  template <class Keep>
  Found Insert(std::string_view key, std::uint32_t value, std::uint32_t beside, Keep&& keep) {
    if (2 * (used_ + 1) > slots_.size()) Grow();
    const Probe probe = ProbeOf(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = probe.hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.value == 0) {
        const std::string_view kept = keep(key);
        slot = {probe.hash, probe.head, kept.data(), static_cast<std::uint32_t>(kept.size()), value, beside};
        ++used_;
        return {value, beside};
      }
      if (slot.Holds(probe, key)) return {slot.value, slot.beside};
    }
  }
  Found Lookup(std::string_view key) const {
    if (slots_.empty()) return {};
    const Probe probe = ProbeOf(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = probe.hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.value == 0) return {};
      if (slot.Holds(probe, key)) return {slot.value, slot.beside};
    }
  }
  // The value of key, or 0 when it was not added.
  std::uint32_t Find(std::string_view key) const { return Lookup(key).value; }
  std::size_t size() const { return used_; }

 private:
  // Up to eight bytes as one word, the rest zero; no byte past them is read.
  static std::uint64_t Word(const char* p, std::size_t n) {
    std::uint64_t word = 0;
    if (n >= 8) {
      std::memcpy(&word, p, 8);
    } else if (n >= 4) {
      // Two loads that overlap where n is under eight.
      std::uint32_t low = 0;
      std::uint32_t high = 0;
      std::memcpy(&low, p, 4);
      std::memcpy(&high, p + n - 4, 4);
      word = low | (std::uint64_t{high} << (8 * (n - 4)));
    } else {
      for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    }
    return word;
  }
  struct Probe {
    std::uint64_t hash;
    std::uint64_t head;
  };
  static Probe ProbeOf(std::string_view key) {
    const std::uint64_t head = Word(key.data(), key.size());
    std::uint64_t hash = key.size() * 0x9E3779B97F4A7C15u;
    std::uint64_t word = head;
    for (std::size_t at = 0;;) {
      hash = (hash ^ word) * 0xFF51AFD7ED558CCDu;
      hash ^= hash >> 32;
      at += 8;
      if (at >= key.size()) break;
      word = Word(key.data() + at, std::min<std::size_t>(8, key.size() - at));
    }
    return {hash, head};
  }
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t head = 0;  // the key's first eight bytes
    const char* key = nullptr;
    std::uint32_t size = 0;
    std::uint32_t value = 0;
    std::uint32_t beside = 0;
    bool Holds(const Probe& probe, std::string_view name) const {
      if (hash != probe.hash || head != probe.head || size != name.size()) return false;
      // The head word holds the whole of a key of up to eight bytes.
      return size <= 8 || std::memcmp(key + 8, name.data() + 8, size - 8) == 0;
    }
  };
  void Grow() {
    const std::size_t size = std::max<std::size_t>(16, 2 * slots_.size());
    const std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
    const std::size_t mask = size - 1;
    for (const Slot& slot : old) {
      if (slot.value == 0) continue;
      std::size_t at = slot.hash & mask;
      while (slots_[at].value != 0) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace quillmark
