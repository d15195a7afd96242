// The room for request bodies in memory, shared by all connections of a
// server.
//
// A session leases a body's room before it reads the body: its declared
// length, or the body limit when the length is only known at the end
// (chunked). The lease lives as long as the request that holds the body.
// A lease that does not fit waits; room given back is handed to the waiting
// leases that now fit, oldest first, so small bodies pass a large one that
// waits. Bodies larger than `large_body` share three quarters of the room,
// so that clients stalling with large bodies leave room for small ones. A
// lease larger than its share goes through once nothing else holds that
// share, so every body is read in the end.
//
// Thread safety: every member may be called from any thread.
#ifndef ABSENSI_HTTP_BODY_BUDGET_H_
#define ABSENSI_HTTP_BODY_BUDGET_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <variant>

#include "util/mutex.h"

namespace http {

class BodyBudget {
 public:
  // Gives its room back when destroyed.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease();

    std::uint64_t bytes() const { return bytes_; }

   private:
    friend class BodyBudget;
    Lease(BodyBudget* budget, std::uint64_t bytes)
        : budget_(budget), bytes_(bytes) {}

    BodyBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  // Where a lease that waited goes once granted: called on the thread that
  // gave the room back, outside the budget's lock.
  using Grant = std::function<void(Lease)>;
  // Names a waiting lease, for `Cancel`.
  enum class Ticket : std::uint64_t {};

  BodyBudget(std::uint64_t bytes, std::uint64_t large_body);
  // No lease may outlive the budget.
  ~BodyBudget() = default;
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // A lease of `bytes` when it fits now (`grant` is dropped); otherwise
  // `grant` waits for room, and the ticket withdraws it.
  std::variant<Lease, Ticket> Acquire(std::uint64_t bytes, Grant grant);

  // A lease of `bytes` when it fits now; none otherwise, and nothing waits.
  std::optional<Lease> TryAcquire(std::uint64_t bytes);

  // Withdraws a waiting lease; false when it was granted already.
  bool Cancel(Ticket ticket);

  // Bytes leased now.
  std::uint64_t leased() const;

 private:
  struct Waiter {
    std::uint64_t bytes;
    Grant grant;
  };

  bool Fits(std::uint64_t bytes) const REQUIRES(mutex_);
  void Take(std::uint64_t bytes) REQUIRES(mutex_);
  void Release(std::uint64_t bytes) EXCLUDES(mutex_);

  const std::uint64_t bytes_;
  const std::uint64_t large_body_;
  const std::uint64_t large_share_;

  mutable util::Mutex mutex_;
  std::uint64_t leased_ GUARDED_BY(mutex_) = 0;
  std::uint64_t leased_large_ GUARDED_BY(mutex_) = 0;
  // By ticket number, which grows: oldest first.
  std::map<std::uint64_t, Waiter> waiting_ GUARDED_BY(mutex_);
  std::uint64_t next_ticket_ GUARDED_BY(mutex_) = 0;
};

}  // namespace http

#endif  // ABSENSI_HTTP_BODY_BUDGET_H_
