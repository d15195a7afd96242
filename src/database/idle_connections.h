// The pool's idle connections and the one count that bounds them.
//
// An idle connection is in exactly one of two places: a parking slot or the
// list. Each thread parks the connection it gives back in a slot of its own
// (threads share the slots round robin) and takes it back from there without
// a lock, so that a busy thread's statements run on one connection, watched
// by one reactor, and never queue on the pool's mutex. The list holds the
// rest, under the pool's mutex.
//
// Invariant: `count()` is the number of connections in both places, and
// never more than `max_idle`. A place in the count is claimed before a
// connection goes in and given up once it has come out, so the count may
// briefly exceed what can be taken, never what is held.
//
// Thread safety: `TakeOwnParked`, `Park` and `Unpark` may be called from any
// thread without a lock; `Take` and `List` only under the pool's mutex, which
// they name so that the analysis checks it is held.
// Destroy when no other thread uses it.
#ifndef ABSENSI_DATABASE_IDLE_CONNECTIONS_H_
#define ABSENSI_DATABASE_IDLE_CONNECTIONS_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "database/connection.h"
#include "util/mutex.h"

namespace database {

class IdleConnections {
 public:
  explicit IdleConnections(int max_idle) : max_idle_(max_idle) {}
  ~IdleConnections();  // closes every idle connection
  IdleConnections(const IdleConnections&) = delete;
  IdleConnections& operator=(const IdleConnections&) = delete;

  int count() const { return count_.load(); }

  // The connection parked in the calling thread's slot; null when there is
  // none.
  std::unique_ptr<Connection> TakeOwnParked();

  // Parks `connection` in the calling thread's slot; false, leaving it to
  // the caller, when the slot is taken or `max_idle` are idle already.
  bool Park(std::unique_ptr<Connection>& connection);

  // Takes `connection` back out of the calling thread's slot, where `Park`
  // put it, unless another thread has taken it meanwhile; returns whether it
  // did (and then `connection` owns it again).
  bool Unpark(std::unique_ptr<Connection>& connection, Connection* parked);

  // Under the pool's mutex: an idle connection, preferably `preferred`, else
  // one whose socket this thread's reactor already watches, else any listed,
  // else one parked by any thread; null when none is idle.
  std::unique_ptr<Connection> Take(const void* preferred,
                                   util::Mutex& pool_mutex)
      REQUIRES(pool_mutex);

  // Under the pool's mutex: lists `connection`; false, leaving it to the
  // caller, when `max_idle` are idle already.
  bool List(std::unique_ptr<Connection>& connection, util::Mutex& pool_mutex)
      REQUIRES(pool_mutex);

 private:
  static constexpr size_t kParkingSlots = 32;
  // The calling thread's slot, the same in every pool.
  static size_t OwnSlot();
  bool ClaimPlace();
  void GiveUpPlace() { count_.fetch_sub(1); }
  std::unique_ptr<Connection> TakeParkedFrom(size_t slot);

  const int max_idle_;
  std::atomic<int> count_{0};
  std::array<std::atomic<Connection*>, kParkingSlots> parked_{};
  std::vector<std::unique_ptr<Connection>> listed_;  // under the pool's mutex
};

}  // namespace database

#endif  // ABSENSI_DATABASE_IDLE_CONNECTIONS_H_
