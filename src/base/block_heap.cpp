#include "base/block_heap.h"

#include <sys/mman.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace quillmark {

namespace {

// The header before the caller's bytes: the block's class (4 bytes), or
// kFromLibrary followed at offset 8 by the size asked for. Read and written
// bytewise, as the bytes of a block of the caller's are.
constexpr std::size_t kSizeAt = 8;
// Freeing a block of the C library's this large hands its free pages back.
constexpr std::size_t kTrimFrom = BlockHeap::kLargestClass;

std::uint32_t ClassAt(const char* header) {
  std::uint32_t size_class;
  std::memcpy(&size_class, header, sizeof size_class);
  return size_class;
}

}  // namespace

bool BlockHeap::Reserve() {
  reserved_ = true;
  if (reserve_ == 0) return false;
  // Address space only: it counts against no limit until a part of it is
  // opened for writing. Aligned to the commit step, so that every step can
  // be one large page.
  const std::size_t span = reserve_ + kCommitStep;
  void* const got = ::mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (got == MAP_FAILED) return false;
  const auto start = reinterpret_cast<std::uintptr_t>(got);
  const std::uintptr_t aligned = (start + kCommitStep - 1) & ~(std::uintptr_t{kCommitStep} - 1);
  next_ = committed_ = reinterpret_cast<char*>(aligned);
  end_ = next_ + reserve_;
  // Where the system gives large pages only to memory that asks for them.
  // Without them the heap still works, a page at a time.
  ::madvise(next_, reserve_, MADV_HUGEPAGE);
  return true;
}

char* BlockHeap::Carve(std::size_t bytes) {
  if (!reserved_ && !Reserve()) return nullptr;
  if (next_ == nullptr || static_cast<std::size_t>(end_ - next_) < bytes) return nullptr;
  if (static_cast<std::size_t>(committed_ - next_) < bytes) {
    const std::size_t short_by = bytes - static_cast<std::size_t>(committed_ - next_);
    std::size_t more = (short_by + kCommitStep - 1) / kCommitStep * kCommitStep;
    if (more > static_cast<std::size_t>(end_ - committed_)) more = static_cast<std::size_t>(end_ - committed_);
    if (::mprotect(committed_, more, PROT_READ | PROT_WRITE) != 0) return nullptr;
    committed_ += more;
  }
  char* const block = next_;
  next_ += bytes;
  return block;
}

void* BlockHeap::Allocate(std::size_t size) {
  if (size <= kLargestClass) {
    const std::size_t size_class = ClassOf(size);
    if (void* const block = free_[size_class]) {
      std::memcpy(&free_[size_class], block, sizeof(void*));
      return block;
    }
    if (char* const fresh = Carve(kHeader + ClassSize(size_class))) {
      const auto tag = static_cast<std::uint32_t>(size_class);
      std::memcpy(fresh, &tag, sizeof tag);
      return fresh + kHeader;
    }
  }
  if (size > SIZE_MAX - kHeader) return nullptr;
  auto* const got = static_cast<char*>(std::malloc(kHeader + size));
  if (got == nullptr) return nullptr;
  const std::uint32_t tag = kFromLibrary;
  const std::uint64_t asked = size;
  std::memcpy(got, &tag, sizeof tag);
  std::memcpy(got + kSizeAt, &asked, sizeof asked);
  return got + kHeader;
}

void BlockHeap::Free(void* block) {
  if (block == nullptr) return;
  char* const header = static_cast<char*>(block) - kHeader;
  const std::uint32_t size_class = ClassAt(header);
  if (size_class == kFromLibrary) {
    std::uint64_t asked;
    std::memcpy(&asked, header + kSizeAt, sizeof asked);
    std::free(header);
    // A large text let go of (a long line, the buffers of a long entry)
    // leaves its pages with the C library, where the small blocks that the
    // run keeps afterwards cannot use them: they go back to the system.
    if (asked >= kTrimFrom) ::malloc_trim(0);
    return;
  }
  // The freed block holds the link to the next free block of its class.
  std::memcpy(block, &free_[size_class], sizeof(void*));
  free_[size_class] = block;
}

std::size_t BlockHeap::UsableSize(const void* block) {
  const char* const header = static_cast<const char*>(block) - kHeader;
  const std::uint32_t size_class = ClassAt(header);
  if (size_class != kFromLibrary) return ClassSize(size_class);
  std::uint64_t asked;
  std::memcpy(&asked, header + kSizeAt, sizeof asked);
  return static_cast<std::size_t>(asked);
}

}  // namespace quillmark
