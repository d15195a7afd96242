#include "util/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <vector>

#include "util/usable_cpus.h"

namespace util {
namespace {

// Twice the CPUs the process may use (its affinity mask, its CPU quota),
// not the machine's cores, and at least 4.
TEST(WorkerPoolTest, DefaultSize) {
  EXPECT_GE(WorkerPool::DefaultSize(), 4u);
  EXPECT_EQ(WorkerPool::DefaultSize(),
            std::max<size_t>(4, 2 * size_t{UsableCpus()}));
}

TEST(WorkerPoolTest, RunsEverySubmittedTaskAndSurvivesEscapingExceptions) {
  std::atomic<int> done{0};
  {
    WorkerPool pool(3);
    for (int i = 0; i < 100; ++i) {
      pool.Submit([&done, i] {
        if (i % 10 == 0) throw std::runtime_error("task fault");
        ++done;
      });
    }
  }  // the destructor finishes the queue
  EXPECT_EQ(done.load(), 90);
}

// Fork/join nested deeper than the pool is wide: every worker ends up
// waiting, and only taking queued tasks back keeps this from hanging. Run
// on a helper thread so that a deadlock fails the test instead of hanging.
TEST(TaskGroupTest, NestedWaitsOnAFullPoolDoNotDeadlock) {
  WorkerPool pool(2);
  std::atomic<int> leaves{0};
  std::function<void(int)> fork = [&](int depth) {
    if (depth == 0) {
      ++leaves;
      return;
    }
    TaskGroup group(&pool);
    for (int i = 0; i < 3; ++i) group.Run([&, depth] { fork(depth - 1); });
    group.Wait();
  };
  auto finished = std::async(std::launch::async, [&] { fork(4); });
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(20)),
            std::future_status::ready);
  EXPECT_EQ(leaves.load(), 81);
}

TEST(TaskGroupTest, TasksOverlapAndWaitSeesTheirResults) {
  WorkerPool pool(4);
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::vector<int> results(4, 0);
  TaskGroup group(&pool);
  for (int i = 0; i < 4; ++i) {
    group.Run([&, i] {
      int now = ++running;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      --running;
      results[i] = i + 1;
    });
  }
  group.Wait();
  EXPECT_EQ(results, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_GE(peak.load(), 2);
}

TEST(TaskGroupTest, NullPoolRunsInline) {
  TaskGroup group(nullptr);
  int value = 0;
  group.Run([&] { value = 1; });
  EXPECT_EQ(value, 1);
  group.Run([] { throw std::runtime_error("contained"); });
  group.Wait();
}

}  // namespace
}  // namespace util
