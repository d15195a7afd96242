/*
 * Runs SQL on one MySQL connection through server-side prepared statements and returns the rows as
 * text. Open connects and hands the client handle to a Connection; Run then prepares or reuses a
 * statement, binds the parameters, executes, fetches the rows and drains further result sets.
 * Network calls go through Await and Drive, which wait on the socket between steps of the
 * library's non-blocking interface. Statements are cached by their SQL text, and the bind arrays
 * and result cells are reused from one Run to the next, so calls on one connection must not
 * overlap. Failures pass through ConnectionFailure or StatementFailure, which set broken_ when the
 * connection itself is spoilt.
 */
#include "database/connection.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>

#include "logging/logger.h"
#include "util/fiber.h"

namespace database {
namespace {

// More cached statements than this on one connection and the cache starts
// over: the server's count of prepared statements is limited.
constexpr size_t kMaxCachedStatements = 256;
// First buffer for a text cell; longer values are fetched again in full.
constexpr unsigned long kCellBuffer = 256;

std::string ErrorText(unsigned number, const char* sqlstate,
                      const char* message) {
  return logging::Sprintf("Error %d (%s): %s", number, sqlstate, message);
}

// Errors after which the connection is not to be trusted again.
bool IsConnectionError(unsigned number) {
  // The whole range of the client library's own codes counts, even a code that concerns a single
  // call. Server codes are picked one by one below, so an ordinary SQL failure such as a duplicate
  // key leaves the connection usable.
  if (number >= CR_MIN_ERROR && number <= CR_MAX_ERROR) return true;
  switch (number) {
    case ER_SERVER_SHUTDOWN:
    case ER_CONNECTION_KILLED:
    case ER_NET_READ_ERROR:
    case ER_NET_READ_INTERRUPTED:
    case ER_NET_ERROR_ON_WRITE:
    case ER_NET_WRITE_INTERRUPTED:
    case ER_NET_PACKETS_OUT_OF_ORDER:
    case ER_NET_UNCOMPRESS_ERROR:
    case ER_NET_PACKET_TOO_LARGE:
      return true;
    default:
      return false;
  }
}

// With `single` the value is narrowed back to float before it is written, so that the digits are
// the shortest that identify the float: 0.1f gives "0.1", where the same value written as a double
// would give "0.10000000149011612". std::to_chars without a format takes the shorter of fixed and
// scientific notation, so 100000 comes out as "1e+05".
std::string ShortestText(double value, bool single) {
  char buffer[64];
  auto result = single ? std::to_chars(buffer, buffer + sizeof buffer,
                                       static_cast<float>(value))
                       : std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// The kind only labels the column; the cells are text whatever it is. DECIMAL, dates and the other
// types not listed are labelled as text.
Rows::ColumnKind KindOf(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return Rows::ColumnKind::kInteger;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return Rows::ColumnKind::kFloat;
    default:
      return Rows::ColumnKind::kText;
  }
}

// Runs one call of the client library's non-blocking interface to its end:
// `start()` begins it, `resume(status)` goes on once the socket is ready.
// Between the two the caller waits without holding its thread when it runs
// on a fiber, and polls otherwise.
// `waiter` is the connection's own, or null while it has none yet.
template <typename StartFn, typename ResumeFn>
void Drive(MYSQL* mysql, util::fiber::SocketWaiter* waiter, StartFn start,
           ResumeFn resume) {
  // A status of 0 means the call has finished; otherwise its bits name the events the library
  // waits for, and `resume` must be told which of them came.
  int status = start();
  while (status != 0) {
    int events = 0;
    // MYSQL_WAIT_EXCEPT has no event of its own here, so it is waited for as readability.
    if (status & (MYSQL_WAIT_READ | MYSQL_WAIT_EXCEPT))
      events |= util::fiber::kReadable;
    if (status & MYSQL_WAIT_WRITE) events |= util::fiber::kWritable;
    // The library sets MYSQL_WAIT_TIMEOUT only when it wants a limit; without that bit -1 is
    // passed on.
    int timeout = -1;
    if (status & MYSQL_WAIT_TIMEOUT) {
      timeout = static_cast<int>(mysql_get_timeout_value_ms(mysql));
    }
    // The socket is asked of the handle on each round because, while connecting, it exists only
    // once `start` has run.
    int ready =
        waiter != nullptr
            ? waiter->Wait(events, timeout)
            : util::fiber::WaitForSocket(
                  static_cast<int>(mysql_get_socket(mysql)), events, timeout);
    int happened = 0;
    if (ready & util::fiber::kReadable) happened |= MYSQL_WAIT_READ;
    if (ready & util::fiber::kWritable) happened |= MYSQL_WAIT_WRITE;
    // No event within the time is reported as a timeout, so that the library can end the call with
    // its own error instead of waiting again.
    if (ready == 0) happened = MYSQL_WAIT_TIMEOUT;
    status = resume(happened);
  }
}

// One call of the non-blocking interface, `name_start(&result, handle,
// args...)` then `name_cont(&result, handle, status)`, driven to its end;
// returns what the call returned.
template <typename R, typename Handle, typename... Params, typename... Args>
R Await(MYSQL* mysql, util::fiber::SocketWaiter* waiter,
        int (*start)(R*, Handle*, Params...), int (*resume)(R*, Handle*, int),
        Handle* handle, Args... args) {
  // The result and the by-value `args` live in this frame, which outlasts the whole drive, so the
  // library may write to or read from them on any resume.
  R result{};
  Drive(
      mysql, waiter, [&] { return start(&result, handle, args...); },
      [&](int status) { return resume(&result, handle, status); });
  return result;
}

// The bind points into `param` and copies nothing, so the parameters must stay alive and unmoved
// until the statement has executed. The const_casts only satisfy the C interface, which reads
// input buffers. Zeroing first leaves is_unsigned at 0, so integers are sent as signed.
void Bind(const Param& param, MYSQL_BIND* bind) {
  std::memset(bind, 0, sizeof *bind);
  const auto& value = param.value();
  if (const auto* text = std::get_if<std::string>(&value)) {
    bind->buffer_type = MYSQL_TYPE_STRING;
    bind->buffer = const_cast<char*>(text->data());
    bind->buffer_length = text->size();
  } else if (const auto* number = std::get_if<int64_t>(&value)) {
    bind->buffer_type = MYSQL_TYPE_LONGLONG;
    bind->buffer = const_cast<int64_t*>(number);
  } else if (const auto* real = std::get_if<double>(&value)) {
    bind->buffer_type = MYSQL_TYPE_DOUBLE;
    bind->buffer = const_cast<double*>(real);
  } else {
    bind->buffer_type = MYSQL_TYPE_NULL;
  }
}

}  // namespace

// Where the client library puts one column of a fetched row.
struct Connection::ResultCell {
  std::string text;
  double real = 0;
  float single = 0;
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool truncated = 0;
};

// Statements are closed before the connection because closing one still sends a message over it.
// The waiter serves both steps and so has to outlive them.
Connection::~Connection() {
  for (auto& [text, statement] : statements_) CloseStatement(statement);
  Drive(
      mysql_, waiter_.get(), [&] { return mysql_close_start(mysql_); },
      [&](int status) { return mysql_close_cont(mysql_, status); });
}

util::Result<std::unique_ptr<Connection>> Connection::Open(
    const ConnectOptions& options, unsigned port) {
  MYSQL* mysql = mysql_init(nullptr);
  if (mysql == nullptr) return util::MakeError("out of memory");
  // TCP is forced because the client library otherwise takes the host name "localhost", also the
  // default below, as a request for the Unix socket and ignores the port.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // The server may not ask us for local files.
  unsigned no_local_files = 0;
  mysql_optionsv(mysql, MYSQL_OPT_LOCAL_INFILE, &no_local_files);
  // Every call may then wait on a fiber instead of a thread (see Drive).
  mysql_options(mysql, MYSQL_OPT_NONBLOCK, nullptr);
  const char* host = options.host.empty() ? "localhost" : options.host.c_str();
  const char* database =
      options.database.empty() ? nullptr : options.database.c_str();
  // No waiter is passed, as it needs a connected socket. A null database connects without choosing
  // a default schema.
  MYSQL* connected =
      Await(mysql, nullptr, mysql_real_connect_start, mysql_real_connect_cont,
            mysql, host, options.user.c_str(), options.password.c_str(),
            database, port, static_cast<const char*>(nullptr), 0ul);
  if (connected == nullptr) {
    // The error text belongs to the handle, so it is copied before mysql_close frees it.
    std::string error = ErrorText(mysql_errno(mysql), mysql_sqlstate(mysql),
                                  mysql_error(mysql));
    mysql_close(mysql);
    return util::MakeError(std::move(error));
  }
  return std::unique_ptr<Connection>(new Connection(mysql));
}

// Takes ownership of a handle that is already connected; the waiter is made from its socket, which
// does not exist earlier.
Connection::Connection(MYSQL* mysql)
    : mysql_(mysql),
      waiter_(std::make_unique<util::fiber::SocketWaiter>(
          static_cast<int>(mysql_get_socket(mysql)))) {}

bool Connection::BoundHere() const { return waiter_->BoundHere(); }

// Looks at the socket without sending anything or waiting, which makes it cheaper but weaker than
// Ping. It holds only between statements, when the server owes no answer: silence means alive,
// while readable data or end of stream means the connection is finished. MSG_PEEK leaves the byte
// in place.
bool Connection::LooksAlive() const {
  int fd = static_cast<int>(mysql_get_socket(mysql_));
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  int ready = ::poll(&p, 1, 0);
  if (ready == 0) return true;
  if (ready < 0) return errno == EINTR;
  if (p.revents & (POLLERR | POLLNVAL)) return false;
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
  // End of stream, or bytes nobody asked for (a farewell error packet).
  return false;
}

// Makes a full round trip to the server; a failure that counts as a connection error also sets
// broken_.
util::Status Connection::Ping() {
  if (Await(mysql_, waiter_.get(), mysql_ping_start, mysql_ping_cont, mysql_) !=
      0) {
    return ConnectionFailure();
  }
  return util::OkStatus();
}

// `stage` is set before each step, so after an error the caller can tell whether the statement may
// have run: at kPrepare nothing was executed, at kExecute it may have been. `rows` and `affected`
// may be null.
util::Status Connection::Run(std::string_view sql,
                             std::span<const Param> params, Rows* rows,
                             uint64_t* affected, Stage* stage) {
  *stage = Stage::kPrepare;
  MYSQL_STMT* statement = nullptr;
  util::Status prepared = Prepare(sql, &statement);
  if (!prepared.ok()) return prepared;

  unsigned expected = mysql_stmt_param_count(statement);
  // Checked here because mysql_stmt_bind_param takes no count and would read past the end of a
  // shorter array.
  if (expected != params.size()) {
    return util::MakeError(logging::Sprintf(
        "sql: expected %d arguments, got %d", expected, params.size()));
  }
  std::vector<MYSQL_BIND>& binds = param_binds_;
  binds.resize(params.size());
  for (size_t i = 0; i < params.size(); ++i) Bind(params[i], &binds[i]);
  if (!binds.empty() && mysql_stmt_bind_param(statement, binds.data())) {
    return StatementFailure(statement);
  }

  *stage = Stage::kExecute;
  if (Execute(statement) != 0) {
    unsigned number = mysql_stmt_errno(statement);
    if (number == ER_UNKNOWN_STMT_HANDLER) {
      // The server no longer knows the statement and executed nothing:
      // prepare it again, once.
      Forget(sql);
      *stage = Stage::kPrepare;
      // Forget has closed the old handle, so `statement` must be replaced before it is used again.
      // Bindings belong to the handle and are therefore made anew, from the same `binds`. A second
      // failure is returned, whatever its code.
      util::Status again = Prepare(sql, &statement);
      if (!again.ok()) return again;
      if (!binds.empty() && mysql_stmt_bind_param(statement, binds.data())) {
        return StatementFailure(statement);
      }
      *stage = Stage::kExecute;
      if (Execute(statement) != 0) {
        return StatementFailure(statement);
      }
    } else {
      return StatementFailure(statement);
    }
  }

  util::Status fetched = Fetch(statement, rows);
  // Read before mysql_stmt_next_result moves on, so the count is that of the first result. The
  // library's -1, which stands for no count, is reported as 0.
  if (affected != nullptr) {
    *affected = mysql_stmt_affected_rows(statement);
    if (*affected == static_cast<uint64_t>(-1)) *affected = 0;
  }
  // Also done when Fetch failed, so that rows left unread do not block the next use of the cached
  // statement.
  FreeResult(statement);
  // Further result sets (a procedure's) are read and dropped, so the
  // connection is ready for the next statement.
  while (fetched.ok() && mysql_stmt_more_results(statement)) {
    // 0 means another result is ready, a negative value that there are no more, and a positive one
    // an error, which then becomes the outcome of Run even though the first result was read.
    const int next = Await(mysql_, waiter_.get(), mysql_stmt_next_result_start,
                           mysql_stmt_next_result_cont, statement);
    if (next > 0) {
      fetched = StatementFailure(statement);
      break;
    }
    if (next < 0) break;
    FreeResult(statement);
  }
  return fetched;
}

int Connection::Execute(MYSQL_STMT* statement) {
  return Await(mysql_, waiter_.get(), mysql_stmt_execute_start,
               mysql_stmt_execute_cont, statement);
}

int Connection::FetchRow(MYSQL_STMT* statement) {
  return Await(mysql_, waiter_.get(), mysql_stmt_fetch_start,
               mysql_stmt_fetch_cont, statement);
}

void Connection::FreeResult(MYSQL_STMT* statement) {
  Await(mysql_, waiter_.get(), mysql_stmt_free_result_start,
        mysql_stmt_free_result_cont, statement);
}

void Connection::CloseStatement(MYSQL_STMT* statement) {
  Await(mysql_, waiter_.get(), mysql_stmt_close_start, mysql_stmt_close_cont,
        statement);
}

util::Error Connection::ConnectionFailure() {
  unsigned number = mysql_errno(mysql_);
  if (IsConnectionError(number)) broken_ = true;
  return util::MakeError(
      ErrorText(number, mysql_sqlstate(mysql_), mysql_error(mysql_)));
}

// Must be called before the statement is closed or used again, since the number and text are read
// from its handle.
util::Error Connection::StatementFailure(MYSQL_STMT* statement) {
  unsigned number = mysql_stmt_errno(statement);
  // An error packet met while reading rows (a stored function's SIGNAL)
  // is kept by the connection, not by the statement.
  if (number == 0 && mysql_errno(mysql_) != 0) return ConnectionFailure();
  if (IsConnectionError(number)) broken_ = true;
  return util::MakeError(ErrorText(number, mysql_stmt_sqlstate(statement),
                                   mysql_stmt_error(statement)));
}

void Connection::Forget(std::string_view sql) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) return;
  CloseStatement(it->second);
  statements_.erase(it);
}

// The statement handed out stays owned by statements_ and is valid until Forget, a cache reset or
// the destructor closes it. `out` is written only on success.
util::Status Connection::Prepare(std::string_view sql, MYSQL_STMT** out) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) {
    *out = it->second;
    return util::OkStatus();
  }
  // With 256 statements cached, the next new text closes them all and the cache restarts with that
  // one. This happens before the new statement is created, so the handle returned is never among
  // those closed.
  if (statements_.size() >= kMaxCachedStatements) {
    for (auto& [text, statement] : statements_) CloseStatement(statement);
    statements_.clear();
  }
  MYSQL_STMT* statement = mysql_stmt_init(mysql_);
  if (statement == nullptr) return ConnectionFailure();
  if (Await(mysql_, waiter_.get(), mysql_stmt_prepare_start,
            mysql_stmt_prepare_cont, statement, sql.data(),
            static_cast<unsigned long>(sql.size())) != 0) {
    // The error is taken first because closing the statement frees its text. A failed statement is
    // not cached, so the same SQL is prepared afresh next time.
    util::Error error = StatementFailure(statement);
    CloseStatement(statement);
    return error;
  }
  statements_.emplace(std::string(sql), statement);
  *out = statement;
  return util::OkStatus();
}

// Reads rows one at a time until none are left, even when `rows` is null, in which case they are
// discarded. `rows` is assigned only at the end, so an error leaves it as it was.
util::Status Connection::Fetch(MYSQL_STMT* statement, Rows* rows) {
  MYSQL_RES* meta = mysql_stmt_result_metadata(statement);
  // No metadata without an error means the statement yields no result set, as with an UPDATE; the
  // caller then gets empty Rows.
  if (meta == nullptr) {
    if (mysql_stmt_errno(statement) != 0) return StatementFailure(statement);
    if (rows != nullptr) *rows = Rows();
    return util::OkStatus();
  }
  unsigned count = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  std::vector<std::string> names(count);
  std::vector<Rows::ColumnKind> kinds(count);
  for (unsigned i = 0; i < count; ++i) {
    names[i].assign(fields[i].name, fields[i].name_length);
    kinds[i] = KindOf(fields[i].type);
  }
  mysql_free_result(meta);

  // Doubles come in binary and are written in their shortest round-trip
  // form; everything else is converted to text by the client library.
  std::vector<ResultCell>& cells = cells_;
  std::vector<MYSQL_BIND>& binds = result_binds_;
  // The cells only grow, and must do so before the loop below: the binds keep pointers into them,
  // which a later resize would leave dangling.
  if (cells.size() < count) cells.resize(count);
  binds.resize(count);
  for (unsigned i = 0; i < count; ++i) {
    MYSQL_BIND& b = binds[i];
    std::memset(&b, 0, sizeof b);
    ResultCell& cell = cells[i];
    if (fields[i].type == MYSQL_TYPE_DOUBLE) {
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &cell.real;
    } else if (fields[i].type == MYSQL_TYPE_FLOAT) {
      b.buffer_type = MYSQL_TYPE_FLOAT;
      b.buffer = &cell.single;
    } else {
      cell.text.resize(kCellBuffer);
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = cell.text.data();
      b.buffer_length = kCellBuffer;
    }
    // The library fills these three on each fetch. `length` receives the full length of the value,
    // even when the buffer held only part of it.
    b.length = &cell.length;
    b.is_null = &cell.is_null;
    b.error = &cell.truncated;
  }
  if (count > 0 && mysql_stmt_bind_result(statement, binds.data())) {
    return StatementFailure(statement);
  }

  std::vector<Rows::Row> out;
  while (true) {
    int status = FetchRow(statement);
    if (status == MYSQL_NO_DATA) break;
    // MYSQL_DATA_TRUNCATED is let through on purpose: it only says that a cell was longer than its
    // buffer, which is dealt with below.
    if (status == 1) return StatementFailure(statement);
    Rows::Row row(count);
    for (unsigned i = 0; i < count; ++i) {
      ResultCell& cell = cells[i];
      if (cell.is_null) continue;
      if (fields[i].type == MYSQL_TYPE_DOUBLE) {
        row[i] = ShortestText(cell.real, false);
      } else if (fields[i].type == MYSQL_TYPE_FLOAT) {
        row[i] = ShortestText(cell.single, true);
      } else if (cell.length > kCellBuffer) {
        // A value of 300 bytes overflows the 256-byte buffer, so it is fetched again from offset 0
        // into a string of 300. This must happen before the next FetchRow, as it reads the current
        // row. That row is already in client memory, so no Await is needed.
        std::string full(cell.length, '\0');
        MYSQL_BIND whole;
        std::memset(&whole, 0, sizeof whole);
        unsigned long length = 0;
        whole.buffer_type = MYSQL_TYPE_STRING;
        whole.buffer = full.data();
        whole.buffer_length = full.size();
        whole.length = &length;
        if (mysql_stmt_fetch_column(statement, &whole, i, 0) != 0) {
          return StatementFailure(statement);
        }
        full.resize(std::min<unsigned long>(length, full.size()));
        row[i] = std::move(full);
      } else {
        // Built from pointer and length, so zero bytes inside the value survive and a value of
        // exactly 256 bytes needs no terminator.
        row[i] = std::string(cell.text.data(), cell.length);
      }
    }
    if (rows != nullptr) out.push_back(std::move(row));
  }
  if (rows != nullptr) {
    *rows = Rows(std::move(names), std::move(kinds), std::move(out));
  }
  return util::OkStatus();
}

}  // namespace database
