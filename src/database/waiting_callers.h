// The callers waiting for one of the pool's connections, and the choice of
// which of them gets a connection given back.
//
// Callers are served in the order they began to wait, with one exception
// that keeps a connection on the I/O thread where it is: given back by a
// fiber, it goes to the longest waiting fiber of that fiber's own thread
// unless the longest waiting caller of all has waited more than
// `kOvertakeRatio` times as long as that one (and more than
// `kOvertakeMargin` longer). Handing it to another thread wakes that thread,
// moves the connection's socket to its reactor and leaves the connection
// idle until that thread comes to the fiber; while all connections are in
// use that would happen for nearly every statement, and it raised the CPU a
// request costs by half.
//
// The bound is a ratio, since the threads' first waiters drift apart by a
// good part of what each waits (every thread serves its own with the few
// connections it holds). Measured with 1,024 clients on 64 connections
// (waits of about 10 ms), of the connections given back where the longest
// waiter was on another thread, these went there: 35% with a fixed bound
// of 1 ms, 27% at twice as long, 4% at three times, 0.3% at four times.
//
// A caller's `home` is the io_context of the thread its fiber runs on (see
// util::fiber::FiberContext), or null for a caller that waits as a thread:
// such a caller is nobody's own, and is passed over as any other.
//
// Thread safety: none; the pool calls it under its mutex. Callers are
// linked in place and owned by whoever waits.
#ifndef ABSENSI_DATABASE_WAITING_CALLERS_H_
#define ABSENSI_DATABASE_WAITING_CALLERS_H_

#include <chrono>
#include <cstddef>
#include <vector>

namespace database {

class WaitingCallers {
 public:
  using Clock = std::chrono::steady_clock;

  // How many times as long as the first waiter of the connection's own
  // thread the longest waiter may have waited and still be passed over.
  static constexpr int kOvertakeRatio = 4;
  // Short waits vary by more than that on their own: up to this much
  // longer never counts.
  static constexpr Clock::duration kOvertakeMargin =
      std::chrono::milliseconds(1);

  // One waiting caller; the fields after `since` are the list's own.
  struct Caller {
    const void* home = nullptr;
    Clock::time_point since;
    Caller* previous = nullptr;
    Caller* next = nullptr;
    Caller* next_at_home = nullptr;
  };

  WaitingCallers() = default;
  WaitingCallers(const WaitingCallers&) = delete;
  WaitingCallers& operator=(const WaitingCallers&) = delete;

  bool empty() const { return first_ == nullptr; }
  size_t size() const { return size_; }

  // Adds `caller`, whose `home` and `since` are set, as the last.
  void Push(Caller* caller);

  // Takes off the longest waiting caller; null when none waits.
  Caller* PopFirst();

  // Takes off the caller that a connection given back at `home` at `now`
  // goes to (see above); null when none waits.
  Caller* PopFor(const void* home, Clock::time_point now);

 private:
  // The callers of one home, longest waiting first.
  struct Home {
    const void* home;
    Caller* first;
    Caller* last;
  };

  Home* Find(const void* home);
  // Unlinks `caller`, the first of its home.
  void Remove(Caller* caller);

  Caller* first_ = nullptr;
  Caller* last_ = nullptr;
  size_t size_ = 0;
  // Homes with callers waiting: as many as I/O threads at most, so a scan
  // is cheapest.
  std::vector<Home> homes_;
};

}  // namespace database

#endif  // ABSENSI_DATABASE_WAITING_CALLERS_H_
