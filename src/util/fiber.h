// Fibers: code written as plain blocking calls that waits without holding a
// thread.
//
// An I/O thread runs one io_context of its own (`ThreadContext` tells the
// fiber layer which). `Start` runs a body on a new fiber of that thread; when
// the body waits (for a socket, an `Event`, or work handed to a pool with
// `RunBlocking`), the fiber is parked and the thread goes back to its other
// connections; the wait's completion resumes the fiber on the same thread. A
// fiber never moves between threads, so thread-local state stays valid
// across a wait.
//
// The same calls work off a fiber, on any thread: `WaitForSocket` polls,
// `Event::Wait` blocks, `RunBlocking` runs the work at once. Code below the
// resolvers (the database pool) is therefore written once for both.
//
// A fiber must not wait while it holds a mutex that other code of its thread
// may take. It may wait inside a catch block or while an exception unwinds
// it: each fiber keeps its own record of exceptions in flight. A fiber still
// parked when its io_context is destroyed is left as it is (its stack is not
// unwound): that only happens when the process ends.
//
// Thread safety: `Start` only on a thread inside a `ThreadContext`;
// `Event::Notify` from any thread; everything else from the waiting code.
#ifndef ABSENSI_UTIL_FIBER_H_
#define ABSENSI_UTIL_FIBER_H_

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "util/mutex.h"
#include "util/worker_pool.h"

namespace util::fiber {

struct Fiber;

// Marks the calling thread as the one running `context` for as long as the
// object lives; an inner one hands the thread back to the outer one.
class ThreadContext {
 public:
  explicit ThreadContext(boost::asio::io_context& context);
  ~ThreadContext();
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;

 private:
  boost::asio::io_context* previous_;
  std::shared_ptr<std::atomic<bool>> previous_alive_;
};

// Whether `Start` may be called here: on an I/O thread, not on a fiber.
bool CanStart();

// Whether the calling code runs on a fiber.
bool InFiber();

// The io_context of the thread the calling fiber runs on; null off a fiber.
// Resuming a fiber from another thread wakes its thread up, so callers that
// choose whom to resume use it to prefer fibers of their own thread.
boost::asio::io_context* FiberContext();

// Runs `body` on a new fiber of the calling thread, at once, until it first
// waits or ends. `blocking` takes the work the body hands to `RunBlocking`;
// it must outlive the fiber. `body` must contain its own exceptions; one that
// escapes is written to standard error. When no stack can be had (memory has
// run out), a thread of `blocking` runs the body instead.
void Start(WorkerPool& blocking, std::function<void()> body);

// Runs `body` where it waits best: on a fiber of the calling I/O thread when
// `CanStart()`, else on a thread of `pool`, which waits as threads do. `pool`
// also takes the fiber's `RunBlocking` work.
void StartOrSubmit(WorkerPool& pool, std::function<void()> body);

// What a socket may be waited for.
constexpr int kReadable = 1;
constexpr int kWritable = 2;

// Waits until `fd` is ready for one of `events` or `timeout_ms` have passed
// (a negative time-out waits for ever). Returns the events that are ready,
// 0 after the time-out. A socket in error or closed by the peer counts as
// ready for what was asked, so that the caller's next call reports it.
int WaitForSocket(int fd, int events, int timeout_ms);

// `WaitForSocket` for one socket that is waited on again and again: it stays
// registered with the reactor of the I/O thread whose fiber last waited, so
// that a wait that follows a call which found the socket not ready (as every
// wait of the database client library does) costs no system call at all;
// the socket is asked only when it became ready since the last wait. Waits
// of a fiber on another I/O thread move the registration there. A wait is
// for after a call found the socket not ready (it would block): readiness
// that an earlier wait reported is not reported again. Used by one caller
// at a time; the fd stays the caller's to close, even while this object
// still exists (what is registered is a duplicate of it).
class SocketWaiter {
 public:
  explicit SocketWaiter(int fd);
  ~SocketWaiter();
  SocketWaiter(const SocketWaiter&) = delete;
  SocketWaiter& operator=(const SocketWaiter&) = delete;

  int Wait(int events, int timeout_ms);

  // Whether fibers of the calling thread wait here without moving it.
  bool BoundHere() const;

 private:
  struct Binding;
  void Unbind();

  int fd_;
  std::unique_ptr<Binding> binding_;
};

// A one-time signal: `Wait` returns once `Notify` has been called, before
// or after. One waiter at most. The object may be destroyed as soon as
// `Wait` has returned.
class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Wait();
  void Notify();

 private:
  Mutex mutex_;
  std::condition_variable_any notified_cv_;
  Fiber* waiter_ GUARDED_BY(mutex_) = nullptr;
  bool notified_ GUARDED_BY(mutex_) = false;
};

// On a fiber: runs `work` on the fiber's blocking pool and waits for it, so
// that disk work never stalls an I/O thread. Off a fiber: runs `work` here.
// Exceptions of `work` reach the caller.
void RunBlocking(const std::function<void()>& work);

// The same for work that returns a value, handed back to the caller.
template <typename Work>
requires(!std::is_void_v<std::invoke_result_t<Work&>>) auto RunBlocking(
    Work work) {
  std::optional<std::invoke_result_t<Work&>> result;
  RunBlocking(std::function<void()>([&] { result.emplace(work()); }));
  return std::move(*result);
}

// `RunBlocking` on `pool` rather than the fiber's own pool, for disk work
// that is bounded on threads of its own (photo writes). Off a fiber the work
// runs here, as there.
void RunBlockingOn(WorkerPool& pool, const std::function<void()>& work);

template <typename Work>
requires(!std::is_void_v<std::invoke_result_t<Work&>>) auto RunBlockingOn(
    WorkerPool& pool, Work work) {
  std::optional<std::invoke_result_t<Work&>> result;
  RunBlockingOn(pool, std::function<void()>([&] { result.emplace(work()); }));
  return std::move(*result);
}

}  // namespace util::fiber

#endif  // ABSENSI_UTIL_FIBER_H_
