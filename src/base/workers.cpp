/*
 * Shares the numbered parts of one job between the calling thread and threads that sleep between
 * jobs. Run publishes the job under the mutex, wakes the threads and takes parts itself, while an
 * atomic counter gives each part number to one thread. It waits until every thread has reported
 * off the job, so the same state can then carry the next one. With one thread or fewer than two
 * parts, the caller works alone.
 */
#include "base/workers.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quillmark {

std::size_t UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  // hardware_concurrency may return 0 when the number is unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}

// Work reads job and parts without the mutex, so they must not change until busy is back at 0.
struct Workers::Shared {
  std::mutex mutex;
  std::condition_variable wake;  // a new job, or the end
  std::condition_variable done;  // the last thread left the job
  std::uint64_t generation = 0;  // counts the jobs handed out
  bool stopping = false;
  const std::function<void(std::size_t, std::size_t)>* job = nullptr;
  std::size_t parts = 0;
  std::atomic<std::size_t> next{0};
  std::size_t busy = 0;  // threads still on the job
  std::exception_ptr failure;
  std::vector<std::thread> threads;

  // Takes parts until none is left; the first exception is kept.
  void Work(std::size_t worker) {
    for (std::size_t part = next.fetch_add(1); part < parts; part = next.fetch_add(1)) {
      try {
        (*job)(part, worker);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  }

  void Loop(std::size_t worker) {
    std::uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        // Comparing generations means a spurious wake repeats no job, and a notification sent
        // before this thread waits loses none.
        wake.wait(lock, [&] { return stopping || generation != seen; });
        if (stopping) return;
        seen = generation;
      }
      Work(worker);
      const std::lock_guard<std::mutex> lock(mutex);
      if (--busy == 0) done.notify_one();
    }
  }
};

Workers::Workers() : Workers(std::min(kMostThreads, UsableCores())) {}

Workers::Workers(std::size_t count) : count_(std::max<std::size_t>(1, count)), shared_(std::make_unique<Shared>()) {}

Workers::~Workers() {
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  for (std::thread& thread : shared_->threads) thread.join();
}

void Workers::Run(std::size_t parts, const std::function<void(std::size_t part, std::size_t worker)>& job) {
  Shared& shared = *shared_;
  if (count_ > 1 && parts > 1 && shared.threads.empty()) {
    // A machine that refuses a thread leaves the job to those it gave.
    try {
      while (shared.threads.size() + 1 < count_) {
        const std::size_t worker = shared.threads.size() + 1;
        shared.threads.emplace_back([&shared, worker] { shared.Loop(worker); });
      }
    } catch (const std::system_error&) {
    }
    // If 3 of 7 threads start, the count becomes 4 and later Runs keep to it; if none starts, it
    // becomes 1.
    count_ = shared.threads.size() + 1;
  }
  if (count_ == 1 || parts < 2) {
    for (std::size_t part = 0; part < parts; ++part) job(part, 0);
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(shared.mutex);
    shared.job = &job;
    shared.parts = parts;
    shared.next.store(0);
    // Counts every thread, even one that wakes after the last part is taken and only reports off;
    // otherwise it could read job after Run has returned.
    shared.busy = shared.threads.size();
    shared.failure = nullptr;
    ++shared.generation;
  }
  shared.wake.notify_all();
  shared.Work(0);
  std::unique_lock<std::mutex> lock(shared.mutex);
  shared.done.wait(lock, [&] { return shared.busy == 0; });
  shared.job = nullptr;
  if (shared.failure) std::rethrow_exception(std::exchange(shared.failure, nullptr));
}

void Workers::RunEach(std::size_t items, const std::function<void(std::size_t item, std::size_t worker)>& job) {
  Run(Batch::Parts(items), [&](std::size_t part, std::size_t worker) {
    // 40 items make 3 parts; the last starts at 32 and is cut from 48 to 40.
    const std::size_t end = std::min(items, (part + 1) * Batch::kEntriesPerPart);
    for (std::size_t item = part * Batch::kEntriesPerPart; item < end; ++item) job(item, worker);
  });
}

}  // namespace quillmark
