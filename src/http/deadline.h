// A time limit on a connection's peer, cheap to push back.
//
// A connection sets a limit when it starts waiting for its peer (a header,
// the next bytes of a body, the peer taking an answer), pushes it back on
// every bit of progress (`Extend`) and clears it while the wait is its own
// (a handler at work). Pushing back costs no system call and no timer
// operation: one wait stays pending for the earliest moment the limit could
// run out, and when it ends with the deadline moved on, it waits again for
// the rest. A connection that keeps making progress costs one wake-up per
// limit, not a timer per read.
//
// Thread safety: not thread-safe; use it on the executor it was made with.
// `on_expiry` runs there, and only while `owner` is alive, so it may touch
// what `owner` owns.
#ifndef ABSENSI_HTTP_DEADLINE_H_
#define ABSENSI_HTTP_DEADLINE_H_

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace http {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  Deadline(const boost::asio::any_io_executor& executor,
           std::weak_ptr<void> owner, std::function<void()> on_expiry);
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // Runs out `limit` from now, unless set again, extended or cleared.
  void Set(Clock::duration limit);
  // Progress: the limit last set runs from now again. Nothing when cleared.
  void Extend();
  // No limit until the next `Set`.
  void Clear();

  bool is_set() const { return deadline_ != Clock::time_point::max(); }

 private:
  void Wait(Clock::time_point until);
  void OnWaitEnded();

  boost::asio::steady_timer timer_;
  const std::weak_ptr<void> owner_;
  const std::function<void()> on_expiry_;
  Clock::duration limit_{};
  Clock::time_point deadline_ = Clock::time_point::max();
  // When the pending wait ends; max while none is pending. Never later than
  // `deadline_`, so that no limit runs out late.
  Clock::time_point waiting_until_ = Clock::time_point::max();
  // Tells the pending wait from ones replaced before they ended.
  std::uint64_t wait_number_ = 0;
};

}  // namespace http

#endif  // ABSENSI_HTTP_DEADLINE_H_
