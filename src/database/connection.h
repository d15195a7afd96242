// One client connection to a MySQL/MariaDB server, running server-side
// prepared statements with "?" placeholders.
//
// A connection keeps its prepared statements (keyed by the statement text),
// so a repeated statement costs one round trip, and its binding buffers, so
// that a statement allocates only for what it returns. Every call of the
// client library is made through its non-blocking interface: a wait for the
// server parks the caller's fiber when it runs on one (util/fiber.h) and
// polls the socket otherwise. A connection-level error marks it `broken`;
// the pool closes such a connection instead of reusing it.
//
// Errors read as MySQL clients print them:
// "Error 1146 (42S02): Table 'x.y' doesn't exist".
//
// Thread safety: used by one thread or fiber at a time (whoever borrowed it
// from the pool); it may move between threads in between.
#ifndef ABSENSI_DATABASE_CONNECTION_H_
#define ABSENSI_DATABASE_CONNECTION_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/rows.h"
#include "util/fiber.h"
#include "util/result.h"

// The client library's handles, named here without its headers.
struct st_mysql;
struct st_mysql_stmt;
struct st_mysql_bind;

namespace database {

// Where and how to connect. The values are handed to the client library
// separately (never through one connection string), over TCP.
struct ConnectOptions {
  std::string user;
  std::string password;
  std::string host;
  std::string port;  // decimal text, 1 to 65535
  std::string database;
};

class Connection {
 public:
  // Connects, authenticates and selects the database; `port` is the
  // options' port, already checked.
  static util::Result<std::unique_ptr<Connection>> Open(
      const ConnectOptions& options, unsigned port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Whether a connection-level error was seen: never to be reused.
  bool broken() const { return broken_; }

  // Whether fibers of this thread wait on it without moving its socket to
  // another reactor.
  bool BoundHere() const;

  // Cheap check that the server has not closed the socket meanwhile (idle
  // time-out, KILL, restart): no round trip.
  bool LooksAlive() const;

  // One round trip to the server.
  util::Status Ping();

  // Where a statement failed: before anything was sent for its execution,
  // or once its execution may have reached the server.
  enum class Stage { kPrepare, kExecute };

  // Runs `sql` with `params`; fills `rows` when given and the statement
  // returns rows, `affected` otherwise.
  util::Status Run(std::string_view sql, std::span<const Param> params,
                   Rows* rows, uint64_t* affected, Stage* stage);

 private:
  struct ResultCell;

  explicit Connection(st_mysql* mysql);

  // The statement calls that may wait on the server.
  int Execute(st_mysql_stmt* statement);
  int FetchRow(st_mysql_stmt* statement);
  void FreeResult(st_mysql_stmt* statement);
  void CloseStatement(st_mysql_stmt* statement);

  util::Error ConnectionFailure();
  util::Error StatementFailure(st_mysql_stmt* statement);
  void Forget(std::string_view sql);
  util::Status Prepare(std::string_view sql, st_mysql_stmt** out);
  // Reads every row of the statement's result (if it has one) into `rows`;
  // with `rows` null the rows are read and dropped.
  util::Status Fetch(st_mysql_stmt* statement, Rows* rows);

  st_mysql* const mysql_;
  const std::unique_ptr<util::fiber::SocketWaiter> waiter_;
  bool broken_ = false;
  // Looked up by the statement's text without copying it.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>()(text);
    }
  };
  std::unordered_map<std::string, st_mysql_stmt*, TextHash, std::equal_to<>>
      statements_;
  // Binding buffers, kept from one statement to the next.
  std::vector<st_mysql_bind> param_binds_;
  std::vector<st_mysql_bind> result_binds_;
  std::vector<ResultCell> cells_;
};

}  // namespace database

#endif  // ABSENSI_DATABASE_CONNECTION_H_
