// The program's global allocation functions: every C++ allocation of the
// program (each text's buffer, the table's slots) takes its block from one
// BlockHeap. Linked into the program only; the tests, the fuzz targets and
// the sanitizer builds keep the library's allocator.
#include <sys/single_threaded.h>

#include <atomic>
#include <cstddef>
#include <new>

#include "base/block_heap.h"

namespace {

// Address space only; the part in use is what the run keeps, and a run that
// outgrows it takes further blocks from the C library.
constinit quillmark::BlockHeap heap(std::size_t{16} << 30);

// The program runs on one thread. Should a second one ever start, the heap
// is taken in turns from then on.
constinit std::atomic_flag heap_busy;

class HeapTurn {
 public:
  HeapTurn() : shared_(__libc_single_threaded == 0) {
    if (shared_) {
      while (heap_busy.test_and_set(std::memory_order_acquire)) {
      }
    }
  }
  ~HeapTurn() {
    if (shared_) heap_busy.clear(std::memory_order_release);
  }
  HeapTurn(const HeapTurn&) = delete;
  HeapTurn& operator=(const HeapTurn&) = delete;

 private:
  bool shared_;
};

void* TakeBlock(std::size_t size) {
  HeapTurn turn;
  return heap.Allocate(size);
}

void GiveBlock(void* block) {
  HeapTurn turn;
  heap.Free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  for (;;) {
    if (void* const block = TakeBlock(size)) return block;
    // As the standard allocation function does: the new-handler may make
    // room, else the request fails.
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void operator delete(void* block) noexcept { GiveBlock(block); }

void operator delete(void* block, std::size_t /*size*/) noexcept { GiveBlock(block); }
