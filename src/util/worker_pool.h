// A bounded pool of worker threads for blocking work (database calls, photo
// writes, GraphQL operations), and `TaskGroup`, a fork/join helper over it.
//
// Every task runs inside a catch-all: a task should contain its own faults,
// but one that escapes is written to standard error and the worker carries
// on, since an escaping exception would end the process.
//
// `TaskGroup::Wait()` never just sleeps while a task of its group is still
// queued: it takes such tasks back and runs them on the waiting thread. A
// task that some thread has already started is running, so a waiter only
// ever waits for work in progress, and nested fork/join cannot deadlock even
// when every worker is itself waiting. On a fiber (util/fiber.h) the wait
// parks the fiber, leaving its thread to the thread's other fibers.
//
// Thread safety: `Submit` may be called from any thread, including from
// inside tasks. A TaskGroup belongs to the thread that created it: `Run` and
// `Wait` are called from that thread only; its tasks run anywhere. The pool's
// destructor finishes every queued task before it returns.
#ifndef ABSENSI_UTIL_WORKER_POOL_H_
#define ABSENSI_UTIL_WORKER_POOL_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "util/mutex.h"

namespace util {

class WorkerPool {
 public:
  // max(4, 2 x the CPUs the process may use).
  static size_t DefaultSize();

  explicit WorkerPool(size_t threads = DefaultSize());
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // Queues `task` for the next free worker.
  void Submit(std::function<void()> task);

  size_t size() const { return threads_.size(); }

  // How many tasks have been submitted so far, to see what ran where.
  size_t submitted() const {
    return submitted_.load(std::memory_order_relaxed);
  }

 private:
  void WorkerLoop();

  Mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::atomic<size_t> submitted_{0};
  std::vector<std::thread> threads_;
};

class TaskGroup {
 public:
  // With a null pool every task runs at once, on the thread calling Run.
  explicit TaskGroup(WorkerPool* pool);
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Waits for the group's tasks.
  ~TaskGroup();

  // Queues `task` on the pool.
  void Run(std::function<void()> task);
  // Returns when every task given to Run has finished, running the ones no
  // worker has started yet on this thread.
  void Wait();

 private:
  struct Shared;
  struct Task;

  WorkerPool* pool_;
  std::shared_ptr<Shared> shared_;
  std::vector<std::shared_ptr<Task>> tasks_;
};

// Runs `task`, catching every exception; an escaping one is written to
// standard error with `where` naming the runner. For threads of one's own.
void RunContained(const std::function<void()>& task, const char* where);

}  // namespace util

#endif  // ABSENSI_UTIL_WORKER_POOL_H_
