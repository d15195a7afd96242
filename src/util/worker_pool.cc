#include "util/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <utility>

#include "util/allocator.h"
#include "util/fiber.h"
#include "util/standard_error.h"
#include "util/usable_cpus.h"

namespace util {

void RunContained(const std::function<void()>& task, const char* where) {
  try {
    task();
  } catch (const std::exception& e) {
    WriteToStandardError(std::string(where) +
                         ": uncaught exception: " + e.what() + "\n");
  } catch (...) {
    WriteToStandardError(std::string(where) + ": uncaught exception\n");
  }
}

size_t WorkerPool::DefaultSize() {
  return std::max<size_t>(4, 2 * size_t{UsableCpus()});
}

WorkerPool::WorkerPool(size_t threads) {
  threads = std::max<size_t>(1, threads);
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { WorkerLoop(); });
  }
}

WorkerPool::~WorkerPool() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::Submit(std::function<void()> task) {
  submitted_.fetch_add(1, std::memory_order_relaxed);
  {
    MutexLock lock(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void WorkerPool::WorkerLoop() {
  for (;;) {
    std::function<void()> task;
    {
      MutexLock lock(mutex_);
      if (!stopping_ && queue_.empty()) {
        // About to wait, maybe for long: what this thread freed goes back
        // for the others' use and, unused, to the system.
        lock.Unlock();
        ReleaseThreadCache();
        lock.Lock();
      }
      while (!stopping_ && queue_.empty()) ready_.wait(mutex_);
      if (queue_.empty()) return;  // stopping, and everything queued is done
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    RunContained(task, "worker pool");
  }
}

// The group's completion count, shared with the queued entries so that an
// entry outliving its group (already run by the waiter) is harmless.
struct TaskGroup::Shared {
  Mutex mutex;
  std::condition_variable_any done;
  size_t unfinished GUARDED_BY(mutex) = 0;
  // The waiter's, while it waits parked on a fiber.
  fiber::Event* finished GUARDED_BY(mutex) = nullptr;
};

// One task of the group; whoever claims it first runs it.
struct TaskGroup::Task {
  std::function<void()> body;
  std::atomic<bool> claimed{false};

  // Runs the body if nobody has yet, then counts it finished.
  static void RunIfUnclaimed(const std::shared_ptr<Task>& task,
                             const std::shared_ptr<Shared>& shared) {
    if (task->claimed.exchange(true)) return;
    RunContained(task->body, "task group");
    task->body = nullptr;
    MutexLock lock(shared->mutex);
    if (--shared->unfinished != 0) return;
    shared->done.notify_all();
    if (fiber::Event* finished = std::exchange(shared->finished, nullptr)) {
      lock.Unlock();
      finished->Notify();
    }
  }
};

TaskGroup::TaskGroup(WorkerPool* pool)
    : pool_(pool), shared_(std::make_shared<Shared>()) {}

TaskGroup::~TaskGroup() { Wait(); }

void TaskGroup::Run(std::function<void()> task) {
  if (pool_ == nullptr) {
    RunContained(task, "task group");
    return;
  }
  auto entry = std::make_shared<Task>();
  entry->body = std::move(task);
  {
    MutexLock lock(shared_->mutex);
    ++shared_->unfinished;
  }
  tasks_.push_back(entry);
  pool_->Submit(
      [entry, shared = shared_] { Task::RunIfUnclaimed(entry, shared); });
}

void TaskGroup::Wait() {
  // Take back what no worker has started; most recent first, since those
  // are the least likely to have been picked up.
  for (auto it = tasks_.rbegin(); it != tasks_.rend(); ++it) {
    Task::RunIfUnclaimed(*it, shared_);
  }
  MutexLock lock(shared_->mutex);
  if (shared_->unfinished != 0 && fiber::InFiber()) {
    // Parked, not blocking the thread: what the running tasks wait for may
    // be another fiber of it (one holding a database connection, say).
    fiber::Event finished;
    shared_->finished = &finished;
    lock.Unlock();
    finished.Wait();
  } else {
    while (shared_->unfinished != 0) shared_->done.wait(shared_->mutex);
    lock.Unlock();
  }
  tasks_.clear();
}

}  // namespace util
