// Memory for the program's own allocations.
//
// A run on a real bibliography is a few milliseconds long and allocates a
// few thousand texts, most of a few hundred bytes, and keeps most of them
// (the table) until it ends. Taking them from the C library's general heap
// costs a search of its bins for every block and a page fault for every
// 4 KiB of memory touched; on a virtual machine a fault costs microseconds,
// and the faults alone took a seventh of such a run. So the program takes
// its blocks from this heap instead: blocks of a few size classes, cut in
// turn from one reserved stretch of address space that asks the system for
// large pages, with a list of freed blocks per class that the next request of
// that class takes from.
//
// Blocks larger than the largest class, and every block once the reserved
// stretch is used up, come from the C library. The heap itself is not safe
// for use from several threads at once; the program's replacement of the
// global allocation functions takes care of that.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace quillmark {

class BlockHeap {
 public:
  // reserve: the address space to set aside, taken on the first request;
  // 0 takes every block from the C library.
  constexpr explicit BlockHeap(std::size_t reserve) : reserve_(reserve) {}
  BlockHeap(const BlockHeap&) = delete;
  BlockHeap& operator=(const BlockHeap&) = delete;
  // The heap lives as long as the process; its memory is not handed back.

  // A block of at least size bytes, aligned to 16, or nullptr when the
  // system has no memory left.
  void* Allocate(std::size_t size);
  // Takes back a block from Allocate (or nullptr).
  void Free(void* block);

  // The bytes a block of this heap may use: its class size, or the size
  // asked for when it came from the C library.
  static std::size_t UsableSize(const void* block);

  // The size classes: multiples of 16 up to 1 KiB, then sixteen steps per
  // doubling up to kLargestClass, so that a block is at most a sixteenth
  // larger than asked for.
  static constexpr std::size_t kLargestClass = std::size_t{1} << 20;
  static constexpr std::size_t kSteps = 16;
  static constexpr std::size_t kClasses = 64 + kSteps * 10 + 1;
  static constexpr std::size_t ClassOf(std::size_t size) {
    if (size <= 1024) return size <= 16 ? 1 : (size + 15) / 16;
    const std::size_t log = static_cast<std::size_t>(std::bit_width(size - 1)) - 1;  // 2^log < size <= 2^(log+1)
    const std::size_t step_size = (std::size_t{1} << log) / kSteps;
    const std::size_t step = (size - (std::size_t{1} << log) + step_size - 1) / step_size;  // 1..kSteps
    return 64 + kSteps * (log - 10) + step;
  }
  static constexpr std::size_t ClassSize(std::size_t size_class) {
    if (size_class <= 64) return 16 * size_class;
    const std::size_t log = 10 + (size_class - 65) / kSteps;
    const std::size_t step = (size_class - 65) % kSteps + 1;
    return (std::size_t{1} << log) + step * ((std::size_t{1} << log) / kSteps);
  }

 private:
  // Every block starts with a header of this size; the caller's bytes follow.
  static constexpr std::size_t kHeader = 16;
  static constexpr std::uint32_t kFromLibrary = 0;
  static constexpr std::size_t kCommitStep = std::size_t{2} << 20;

  bool Reserve();
  char* Carve(std::size_t bytes);  // fresh bytes from the stretch, or nullptr

  std::size_t reserve_;
  bool reserved_ = false;
  char* next_ = nullptr;       // first byte never handed out
  char* committed_ = nullptr;  // end of the part that may be written
  char* end_ = nullptr;        // end of the reserved stretch
  std::array<void*, kClasses> free_{};
};

}  // namespace quillmark
