// The program's block heap: size classes, and random requests and releases
// checked against what every live block must keep.
#include "base/block_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using quillmark::BlockHeap;

TEST(BlockHeap, EverySizeFitsItsClassWithLittleToSpare) {
  for (std::size_t size = 0; size <= BlockHeap::kLargestClass; size += size < 4096 ? 1 : 97) {
    const std::size_t size_class = BlockHeap::ClassOf(size);
    ASSERT_GE(size_class, 1u);
    ASSERT_LT(size_class, BlockHeap::kClasses);
    const std::size_t room = BlockHeap::ClassSize(size_class);
    ASSERT_GE(room, size) << size;
    ASSERT_EQ(room % 16, 0u) << size;
    // The next smaller class would not do: a block wastes at most a class step.
    if (size_class > 1) {
      ASSERT_LT(BlockHeap::ClassSize(size_class - 1), size) << size;
    }
    ASSERT_LE(room, size + size / 16 + 16) << size;
  }
  EXPECT_EQ(BlockHeap::ClassOf(BlockHeap::kLargestClass), BlockHeap::kClasses - 1);
}

struct Live {
  unsigned char* bytes;
  std::size_t size;
  unsigned char fill;
};

// Requests of every range of sizes, and releases in random order; each live
// block keeps its own fill, so blocks that overlapped, or a block handed out
// twice, would show.
void Exercise(BlockHeap& heap, std::uint64_t seed, int steps) {
  std::mt19937_64 rng(seed);
  std::vector<Live> live;
  auto check_and_free = [&](std::size_t i) {
    const Live block = live[i];
    unsigned char* const end = block.bytes + block.size;
    ASSERT_EQ(std::find_if(block.bytes, end, [&](unsigned char b) { return b != block.fill; }), end)
        << "block of " << block.size;
    heap.Free(block.bytes);
    live[i] = live.back();
    live.pop_back();
  };
  for (int step = 0; step < steps; ++step) {
    if (!live.empty() && rng() % 100 < 45) {
      check_and_free(static_cast<std::size_t>(rng() % live.size()));
      continue;
    }
    std::size_t size;
    switch (rng() % 50) {
      case 0: size = 2 * BlockHeap::kLargestClass + rng() % 1000; break;  // from the C library
      case 1:
      case 2:
      case 3: size = 1024 + rng() % (256 * 1024); break;
      case 4:
      case 5:
      case 6:
      case 7:
      case 8: size = rng() % 17; break;
      default: size = rng() % 1100; break;
    }
    auto* const bytes = static_cast<unsigned char*>(heap.Allocate(size));
    ASSERT_NE(bytes, nullptr);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % 16, 0u);
    ASSERT_GE(BlockHeap::UsableSize(bytes), size);
    const auto fill = static_cast<unsigned char>(rng());
    std::memset(bytes, fill, size);
    live.push_back({bytes, size, fill});
  }
  while (!live.empty()) check_and_free(live.size() - 1);
}

TEST(BlockHeap, RandomRequestsKeepEveryBlockApart) {
  static BlockHeap heap(std::size_t{1} << 30);
  Exercise(heap, 1, 10000);
}

// A stretch that runs out, and no stretch at all: the C library takes over.
TEST(BlockHeap, BeyondTheReservedStretchBlocksComeFromTheLibrary) {
  static BlockHeap small(std::size_t{4} << 20);
  Exercise(small, 2, 10000);
  static BlockHeap none(0);
  Exercise(none, 3, 5000);
}

TEST(BlockHeap, AFreedBlockServesTheNextRequestOfItsClass) {
  static BlockHeap heap(std::size_t{64} << 20);
  void* const first = heap.Allocate(100);
  heap.Free(first);
  EXPECT_EQ(heap.Allocate(110), first);  // the same class of 112 bytes
  EXPECT_NE(heap.Allocate(100), first);
  heap.Free(nullptr);
}

}  // namespace
