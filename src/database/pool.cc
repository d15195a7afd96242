#include "database/pool.h"

#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <iterator>

#include "logging/logger.h"
#include "util/fiber.h"
#include "util/mutex.h"

namespace database {
namespace {

// Only compared, never followed: the connection may be gone.
thread_local const void* t_last_released = nullptr;

}  // namespace

util::Result<std::unique_ptr<Pool>> Pool::Open(ConnectOptions options,
                                               PoolLimits limits) {
  static const int library = mysql_library_init(0, nullptr, nullptr);
  if (library != 0)
    return util::MakeError("the MySQL client library failed to start");

  unsigned port = 0;
  std::string_view text = options.port;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      port == 0 || port > 65535) {
    return util::MakeError(
        logging::Sprintf("invalid database port %q", options.port));
  }
  if (limits.max_open <= 0) limits.max_open = PoolLimits::kDefaultMaxOpen;
  if (limits.max_idle <= 0 || limits.max_idle > limits.max_open) {
    limits.max_idle = limits.max_open;
  }
  return std::unique_ptr<Pool>(new Pool(std::move(options), port, limits));
}

Pool::Pool(ConnectOptions options, unsigned port, PoolLimits limits)
    : options_(std::move(options)),
      port_(port),
      limits_(limits),
      idle_(limits.max_idle) {}

Pool::~Pool() = default;

bool Pool::TryPark(std::unique_ptr<Connection>& connection) {
  if (waiting_.load() > 0) return false;
  Connection* parked = connection.get();
  if (!idle_.Park(connection)) return false;
  // An Acquire that began to wait meanwhile may have looked at the slots
  // before this one was filled: the connection goes to the first waiter
  // instead (unless somebody took it).
  if (waiting_.load() > 0 && idle_.Unpark(connection, parked)) return false;
  return true;
}

// An Acquire waiting for a connection. Whoever gives one back fills in
// `connection` before waking it, so that nobody who comes later can take it
// first; left null, it hands over the place in `open_` of a connection that
// is gone, for the waiter to open one in.
struct Pool::Waiter : WaitingCallers::Caller {
  util::fiber::Event woken;
  std::unique_ptr<Connection> connection;
  // Whether `connection` comes straight from a statement that just ended
  // on it, rather than from idling in the pool: then it needs no check (the
  // server may close it right after one as well).
  bool just_used = false;
};

util::Result<std::unique_ptr<Connection>> Pool::Acquire(bool* reused) {
  // The connection this thread gave back last: its statements then run on
  // one connection, served by one warm thread of the server, and its socket
  // is already watched by this thread's reactor.
  if (std::unique_ptr<Connection> connection = idle_.TakeOwnParked()) {
    if (connection->LooksAlive()) {
      *reused = true;
      return connection;
    }
    connection.reset();
    util::MutexLock lock(mutex_);
    --open_;
    ++discarded_;
  }
  util::MutexLock lock(mutex_);
  // Take an idle one...
  while (std::unique_ptr<Connection> connection =
             idle_.Take(t_last_released, mutex_)) {
    lock.Unlock();
    if (connection->LooksAlive()) {
      *reused = true;
      return connection;
    }
    connection.reset();
    lock.Lock();
    --open_;
    ++discarded_;
  }
  // ...else open one...
  if (open_ < limits_.max_open) {
    ++open_;
    lock.Unlock();
    return OpenCounted(reused);
  }

  // ...else wait for one.
  Waiter waiter;
  waiter.home = util::fiber::FiberContext();
  waiter.since = WaitingCallers::Clock::now();
  waiters_.Push(&waiter);
  waiting_.fetch_add(1);
  // One parked before `waiting_` rose was given back to nobody in
  // particular: it goes to the longest waiting Acquire, maybe this one.
  if (std::unique_ptr<Connection> parked =
          idle_.Take(t_last_released, mutex_)) {
    Waiter* first = PopWaiter();
    first->connection = std::move(parked);
    lock.Unlock();
    first->woken.Notify();
  } else {
    lock.Unlock();
  }
  waiter.woken.Wait();
  if (std::unique_ptr<Connection> connection = std::move(waiter.connection)) {
    if (waiter.just_used || connection->LooksAlive()) {
      *reused = true;
      return connection;
    }
    connection.reset();
    lock.Lock();
    ++discarded_;
    lock.Unlock();
  }
  // Its place in `open_` is this caller's now.
  return OpenCounted(reused);
}

util::Result<std::unique_ptr<Connection>> Pool::OpenCounted(bool* reused) {
  auto opened = Connection::Open(options_, port_);
  util::MutexLock lock(mutex_);
  if (!opened.ok()) {
    Waiter* next = GiveUpPlace();
    lock.Unlock();
    Wake(next);
    return std::move(opened).error();
  }
  ++opened_;
  *reused = false;
  return std::move(opened).value();
}

Pool::Waiter* Pool::PopWaiter() {
  WaitingCallers::Caller* first = waiters_.PopFirst();
  if (first == nullptr) return nullptr;
  waiting_.fetch_sub(1);
  return static_cast<Waiter*>(first);
}

Pool::Waiter* Pool::PopWaiterForHere() {
  WaitingCallers::Caller* chosen = waiters_.PopFor(
      util::fiber::FiberContext(), WaitingCallers::Clock::now());
  if (chosen == nullptr) return nullptr;
  waiting_.fetch_sub(1);
  return static_cast<Waiter*>(chosen);
}

Pool::Waiter* Pool::GiveUpPlace() {
  Waiter* first = PopWaiter();
  if (first == nullptr) --open_;
  return first;
}

void Pool::Wake(Waiter* waiter) {
  if (waiter != nullptr) waiter->woken.Notify();
}

void Pool::Release(std::unique_ptr<Connection> connection) {
  t_last_released = connection.get();
  const bool broken = connection->broken();
  if (!broken && TryPark(connection)) return;
  util::MutexLock lock(mutex_);
  if (broken) {
    ++discarded_;
  } else if (Waiter* next = PopWaiterForHere()) {
    next->connection = std::move(connection);
    next->just_used = true;
    lock.Unlock();
    next->woken.Notify();
    return;
  } else if (idle_.List(connection, mutex_)) {
    return;
  }
  Waiter* next = GiveUpPlace();
  lock.Unlock();
  Wake(next);
  connection.reset();  // closed outside the lock
}

template <typename T, typename RunFn>
util::Result<T> Pool::RunStatement(std::string_view, RunFn run) {
  for (int attempt = 0;; ++attempt) {
    bool reused = false;
    auto acquired = Acquire(&reused);
    if (!acquired.ok()) return std::move(acquired).error();
    std::unique_ptr<Connection> connection = std::move(acquired).value();
    Connection::Stage stage = Connection::Stage::kPrepare;
    T value{};
    util::Status status = run(*connection, &value, &stage);
    bool broken = connection->broken();
    Release(std::move(connection));
    if (status.ok()) return value;
    // Only a statement that provably never reached the server is tried
    // again: its preparation failed because a reused connection had died.
    if (attempt == 0 && reused && broken &&
        stage == Connection::Stage::kPrepare) {
      continue;
    }
    return std::move(status).error();
  }
}

util::Status Pool::Ping() {
  bool reused = false;
  auto acquired = Acquire(&reused);
  if (!acquired.ok()) return std::move(acquired).error();
  std::unique_ptr<Connection> connection = std::move(acquired).value();
  util::Status status = connection->Ping();
  Release(std::move(connection));
  return status;
}

util::Result<Rows> Pool::Query(std::string_view sql,
                               std::span<const Param> params) {
  return RunStatement<Rows>(
      sql, [&](Connection& c, Rows* rows, Connection::Stage* stage) {
        return c.Run(sql, params, rows, nullptr, stage);
      });
}

util::Result<uint64_t> Pool::Exec(std::string_view sql,
                                  std::span<const Param> params) {
  return RunStatement<uint64_t>(
      sql, [&](Connection& c, uint64_t* affected, Connection::Stage* stage) {
        return c.Run(sql, params, nullptr, affected, stage);
      });
}

Pool::Stats Pool::stats() const {
  util::MutexLock lock(mutex_);
  return Stats{open_, idle_.count(), opened_, discarded_,
               static_cast<int>(waiters_.size())};
}

}  // namespace database
