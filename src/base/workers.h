// A few threads that share out the parts of one job: the entries of a large
// bibliography are read and converted each on its own, so a batch of them
// is spread over the cores the program may use, and whatever joins the
// results (the table, the console's lines) stays on the calling thread in
// the entries' order.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace quillmark {

// How the entries of a large bibliography are cut into batches for the
// workers, the same for every phase that shares them out.
struct Batch {
  // A batch ends at this many bytes of entries, or this many entries:
  // enough to keep every thread busy, little beside what the run keeps.
  static constexpr std::size_t kBytes = std::size_t{256} << 10;
  static constexpr std::size_t kEntries = 1024;
  // A smaller batch stays on the calling thread: waking the others would
  // cost more than it saves.
  static constexpr std::size_t kSharedBytes = std::size_t{64} << 10;
  // An input smaller than this is converted on one thread: starting the
  // others and the memory each first touches cost a few ms, as much as
  // they save on it (tugboat-unsrt.bbl, 711 KB: 8.8 ms on one thread,
  // 12.4 ms on eight).
  static constexpr std::size_t kSharedInputBytes = std::size_t{2} << 20;
  // The entries one thread takes at a time.
  static constexpr std::size_t kEntriesPerPart = 16;
  static constexpr std::size_t Parts(std::size_t entries) { return (entries + kEntriesPerPart - 1) / kEntriesPerPart; }
};

class Workers {
 public:
  // As many threads in all, the calling one among them, as the cores this
  // process may run on, and at most kMostThreads.
  Workers();
  // Exactly count threads in all (at least one), whatever the cores.
  explicit Workers(std::size_t count);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // How many threads a Run shares its parts among, the caller included;
  // the index a part's job is given is below it.
  std::size_t Count() const { return count_; }

  // Calls job(part, worker) once for every part below parts, on this thread
  // and the others, and returns when every call has returned. Calls given
  // the same worker index never overlap, so that each index can own working
  // storage. The threads start with the first Run that has two parts or
  // more. An exception a call throws is thrown here once all calls are done
  // (the first one, when several threw).
  void Run(std::size_t parts, const std::function<void(std::size_t part, std::size_t worker)>& job);
  // Run over items, each part Batch::kEntriesPerPart items in their order:
  // job(item, worker) is called once for every item below items.
  void RunEach(std::size_t items, const std::function<void(std::size_t item, std::size_t worker)>& job);

  // The cores most of the program's batches are shared among: beyond them
  // the joining on the calling thread is what limits a run.
  static constexpr std::size_t kMostThreads = 8;

 private:
  struct Shared;
  std::size_t count_ = 1;
  std::unique_ptr<Shared> shared_;
};

// The cores this process may run on (its affinity), at least 1.
std::size_t UsableCores();

}  // namespace quillmark
