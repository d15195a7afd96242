#include "http/deadline.h"

#include <utility>

namespace http {

Deadline::Deadline(const boost::asio::any_io_executor& executor,
                   std::weak_ptr<void> owner, std::function<void()> on_expiry)
    : timer_(executor),
      owner_(std::move(owner)),
      on_expiry_(std::move(on_expiry)) {}

void Deadline::Set(Clock::duration limit) {
  limit_ = limit;
  deadline_ = Clock::now() + limit;
  if (waiting_until_ > deadline_) Wait(deadline_);
}

void Deadline::Extend() {
  if (is_set()) deadline_ = Clock::now() + limit_;
}

void Deadline::Clear() { deadline_ = Clock::time_point::max(); }

void Deadline::Wait(Clock::time_point until) {
  waiting_until_ = until;
  const std::uint64_t number = ++wait_number_;
  // Setting the expiry cancels a wait still pending; one that has already
  // ended is told apart by its number.
  timer_.expires_at(until);
  timer_.async_wait([this, owner = owner_, number](boost::system::error_code) {
    // Nothing of `this` is touched unless its owner still lives.
    const auto alive = owner.lock();
    if (!alive || number != wait_number_) return;
    OnWaitEnded();
  });
}

void Deadline::OnWaitEnded() {
  waiting_until_ = Clock::time_point::max();
  if (!is_set()) return;
  if (Clock::now() < deadline_) return Wait(deadline_);
  deadline_ = Clock::time_point::max();
  on_expiry_();
}

}  // namespace http
