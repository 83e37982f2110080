// The threads a batch of entries is shared among.
#include "base/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace quillmark {
namespace {

TEST(Workers, EveryPartOnceAndNoWorkerTwiceAtATime) {
  for (const std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
    Workers workers(threads);
    EXPECT_EQ(workers.Count(), threads);
    // Several jobs on the same threads, of sizes around the thread count.
    for (const std::size_t parts : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{1000}}) {
      std::vector<std::atomic<int>> calls(parts);
      std::vector<std::atomic<int>> busy(threads);
      std::atomic<bool> overlapped{false};
      workers.Run(parts, [&](std::size_t part, std::size_t worker) {
        ASSERT_LT(worker, threads);
        if (busy[worker].fetch_add(1) != 0) overlapped = true;
        ++calls[part];
        busy[worker].fetch_sub(1);
      });
      for (std::size_t part = 0; part < parts; ++part) EXPECT_EQ(calls[part].load(), 1) << threads << " " << part;
      EXPECT_FALSE(overlapped);
    }
  }
}

TEST(Workers, AnExceptionReachesTheCallerAfterEveryPart) {
  Workers workers(4);
  std::atomic<int> done{0};
  EXPECT_THROW(workers.Run(100,
                           [&](std::size_t part, std::size_t) {
                             ++done;
                             if (part % 10 == 3) throw std::runtime_error("part");
                           }),
               std::runtime_error);
  EXPECT_EQ(done.load(), 100);
  // The threads serve the next job as before.
  done = 0;
  workers.Run(50, [&](std::size_t, std::size_t) { ++done; });
  EXPECT_EQ(done.load(), 50);
}

}  // namespace
}  // namespace quillmark
