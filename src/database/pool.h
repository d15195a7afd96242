// A pool of MySQL/MariaDB connections running server-side prepared
// statements with "?" placeholders.
//
// Each statement borrows a connection (database/connection.h), runs, and
// gives it back. A connection keeps its prepared statements, so a repeated
// statement costs one round trip. An idle connection is checked cheaply
// (socket still open) before it is handed out again (one handed straight on
// from a statement that has just ended is not idle), and one that has seen a
// connection-level error is closed, never reused. A statement is retried once
// on a fresh connection only when it provably never reached the server (its
// preparation failed on a reused connection); an execution that may have
// reached the server is never repeated.
//
// Errors read as MySQL clients print them:
// "Error 1146 (42S02): Table 'x.y' doesn't exist".
//
// Typical use:
//   auto rows = database::Handle().Query(kSelectCompany, {company_id});
//   database::LogSQL(kSelectCompany);
//   std::string latitude, longitude;
//   int64_t max_distance = 0;
//   util::Status read = rows.ok() ? database::Scan(*rows, &latitude,
//                                                  &longitude, &max_distance)
//                                 : util::Status(rows.error());
//
// Waiting (for the server, or for a connection when all are in use) parks
// the caller's fiber when it runs on one (util/fiber.h) and blocks its thread
// otherwise.
//
// Callers waiting for a connection are served first come, first served,
// with one bounded exception: a connection given back while any wait goes
// straight to a waiting caller, before anybody else can take it, and one
// given back broken leaves the longest waiting caller the right to open a
// new one in its place. A waiter is woken only with its connection (or that
// right). The exception keeps connections on their I/O thread: given back
// by a fiber, a connection goes to the first waiting fiber of the same
// thread unless the longest waiting caller has waited more than four times
// as long (database/waiting_callers.h).
//
// Thread safety: every member function may be called from any number of
// threads and fibers at once. A thread gets back the connection it gave
// back last without taking a lock (its parking slot); a mutex guards the
// idle list and the waiters, never a round trip. While callers wait, every
// statement takes it twice from any I/O thread, so it spins briefly before
// it sleeps.
#ifndef ABSENSI_DATABASE_POOL_H_
#define ABSENSI_DATABASE_POOL_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "database/connection.h"
#include "database/idle_connections.h"
#include "database/rows.h"
#include "database/waiting_callers.h"
#include "util/fiber.h"
#include "util/mutex.h"
#include "util/result.h"

namespace database {

struct PoolLimits {
  // Enough for statements to wait side by side on a database a network hop
  // away, on any machine; below the server's default of 151 connections.
  static constexpr int kDefaultMaxOpen = 64;

  int max_open = 0;  // connections open at once; 0: kDefaultMaxOpen
  int max_idle = 0;  // idle connections kept; 0: as many as max_open
};

class Pool {
 public:
  // Checks the options (no connection is made yet).
  static util::Result<std::unique_ptr<Pool>> Open(ConnectOptions options,
                                                  PoolLimits limits = {});
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Makes sure one live connection exists: connect, authenticate, select the
  // database, ping. It stays in the pool.
  util::Status Ping();

  // Runs a statement that returns rows.
  util::Result<Rows> Query(std::string_view sql, std::span<const Param> params);
  util::Result<Rows> Query(std::string_view sql,
                           std::initializer_list<Param> params) {
    return Query(sql, std::span<const Param>(params.begin(), params.size()));
  }
  util::Result<Rows> Query(std::string_view sql) {
    return Query(sql, std::span<const Param>());
  }

  // Runs a statement and returns the number of rows it changed.
  util::Result<uint64_t> Exec(std::string_view sql,
                              std::span<const Param> params);
  util::Result<uint64_t> Exec(std::string_view sql,
                              std::initializer_list<Param> params) {
    return Exec(sql, std::span<const Param>(params.begin(), params.size()));
  }
  util::Result<uint64_t> Exec(std::string_view sql) {
    return Exec(sql, std::span<const Param>());
  }

  struct Stats {
    int open = 0;            // connections open or being opened
    int idle = 0;            // of which idle in the pool
    uint64_t opened = 0;     // connections opened since the pool was created
    uint64_t discarded = 0;  // connections closed as broken or stale
    int waiting = 0;         // callers waiting for a connection
  };
  Stats stats() const;

  const PoolLimits& limits() const { return limits_; }

 private:
  Pool(ConnectOptions options, unsigned port, PoolLimits limits);

  struct Waiter;

  // A connection for one statement: an idle one that still looks alive,
  // else a new one while under the limit, else the next one given back.
  util::Result<std::unique_ptr<Connection>> Acquire(bool* reused);
  // Opens a connection in a place already counted in `open_`.
  util::Result<std::unique_ptr<Connection>> OpenCounted(bool* reused);
  void Release(std::unique_ptr<Connection> connection);
  // Parks `connection` in the calling thread's slot unless it is taken or
  // an Acquire waits; returns whether it did.
  bool TryPark(std::unique_ptr<Connection>& connection);
  // Takes the longest waiting Acquire off the queue; null when none waits.
  Waiter* PopWaiter() REQUIRES(mutex_);
  // Takes the Acquire that a connection given back here goes to off the
  // queue; null when none waits.
  Waiter* PopWaiterForHere() REQUIRES(mutex_);
  // Gives up a place in `open_` (a connection closed or never opened): to
  // the longest waiting Acquire, which opens one in it and is returned to
  // be woken once `mutex_` is given up, else to the pool.
  Waiter* GiveUpPlace() REQUIRES(mutex_);
  static void Wake(Waiter* waiter);

  // Runs one statement through `run` on a borrowed connection, retrying
  // only what provably never reached the server.
  template <typename T, typename RunFn>
  util::Result<T> RunStatement(std::string_view sql, RunFn run);

  const ConnectOptions options_;
  const unsigned port_;
  const PoolLimits limits_;

  // Acquires waiting; while there are any, connections given back are not
  // parked but handed to the first of them under the mutex.
  std::atomic<int> waiting_{0};

  mutable util::Mutex mutex_{util::Mutex::Spinning{}};
  // Acquires waiting for a connection, on fibers or threads.
  WaitingCallers waiters_ GUARDED_BY(mutex_);
  // Parked connections are taken without `mutex_`, listed ones under it.
  IdleConnections idle_;
  int open_ GUARDED_BY(mutex_) = 0;
  uint64_t opened_ GUARDED_BY(mutex_) = 0;
  uint64_t discarded_ GUARDED_BY(mutex_) = 0;
};

}  // namespace database

#endif  // ABSENSI_DATABASE_POOL_H_
