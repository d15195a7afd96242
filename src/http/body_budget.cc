#include "http/body_budget.h"

#include <utility>
#include <vector>

namespace http {

BodyBudget::Lease::Lease(Lease&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)) {}

BodyBudget::Lease& BodyBudget::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    if (budget_ != nullptr) budget_->Release(bytes_);
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

BodyBudget::Lease::~Lease() {
  if (budget_ != nullptr) budget_->Release(bytes_);
}

BodyBudget::BodyBudget(std::uint64_t bytes, std::uint64_t large_body)
    : bytes_(bytes), large_body_(large_body), large_share_(bytes / 4 * 3) {}

bool BodyBudget::Fits(std::uint64_t bytes) const {
  if (leased_ > 0 && leased_ + bytes > bytes_) return false;
  if (bytes > large_body_ && leased_large_ > 0 &&
      leased_large_ + bytes > large_share_) {
    return false;
  }
  return true;
}

void BodyBudget::Take(std::uint64_t bytes) {
  leased_ += bytes;
  if (bytes > large_body_) leased_large_ += bytes;
}

std::variant<BodyBudget::Lease, BodyBudget::Ticket> BodyBudget::Acquire(
    std::uint64_t bytes, Grant grant) {
  util::MutexLock lock(mutex_);
  if (Fits(bytes)) {
    Take(bytes);
    return Lease(this, bytes);
  }
  const std::uint64_t number = next_ticket_++;
  waiting_.emplace(number, Waiter{bytes, std::move(grant)});
  return Ticket{number};
}

std::optional<BodyBudget::Lease> BodyBudget::TryAcquire(std::uint64_t bytes) {
  util::MutexLock lock(mutex_);
  if (!Fits(bytes)) return std::nullopt;
  Take(bytes);
  return Lease(this, bytes);
}

bool BodyBudget::Cancel(Ticket ticket) {
  util::MutexLock lock(mutex_);
  return waiting_.erase(static_cast<std::uint64_t>(ticket)) > 0;
}

std::uint64_t BodyBudget::leased() const {
  util::MutexLock lock(mutex_);
  return leased_;
}

void BodyBudget::Release(std::uint64_t bytes) {
  std::vector<std::pair<Grant, Lease>> granted;
  {
    util::MutexLock lock(mutex_);
    leased_ -= bytes;
    if (bytes > large_body_) leased_large_ -= bytes;
    for (auto it = waiting_.begin();
         it != waiting_.end() && leased_ < bytes_;) {
      if (!Fits(it->second.bytes)) {
        ++it;
        continue;
      }
      Take(it->second.bytes);
      granted.emplace_back(std::move(it->second.grant),
                           Lease(this, it->second.bytes));
      it = waiting_.erase(it);
    }
  }
  // A grant that drops its lease gives the room back through here again,
  // so the lock is not held while grants run.
  for (auto& [grant, lease] : granted) grant(std::move(lease));
}

}  // namespace http
