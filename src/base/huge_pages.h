// Large buffers that a run fills from one end to the other (the input's
// text, the contents of a big bibliography). Filled in pages of 4 KiB, such
// a buffer costs the kernel a page fault for every page, which on a large
// input is a fifth of the run; on Linux it may ask for pages of 2 MiB
// instead. Only a hint: where there are none, nothing changes.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quillmark {

// Asks for huge pages for the 2 MiB blocks that lie wholly inside the
// `bytes` bytes at data. A block is held whole once any byte of it is used,
// so a buffer of less than 16 MiB is left alone: for it, the block that is
// used only in part would weigh more than the faults it saves.
inline void PreferHugePages(const void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  constexpr std::size_t kWorthIt = std::size_t{16} << 20;
  if (bytes < kWorthIt) return;
  const auto from = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (from + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (from + bytes) & ~(kHuge - 1);
  // A refusal (no huge pages in this kernel) only leaves the small ones.
  if (end > begin) static_cast<void>(madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE));
#else
  static_cast<void>(data);
  static_cast<void>(bytes);
#endif
}

}  // namespace quillmark
