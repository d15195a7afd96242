// An HTTP/1.1 server: listens on one address and hands every request to one
// handler.
//
// The calling thread of `Serve` accepts connections and hands them round
// robin to the I/O threads, itself among them (by default one per CPU the
// process may use); each connection stays on its thread. Each connection is
// a session that reads one request at a time (keep-alive, pipelined requests
// waiting in turn), calls the handler and writes its answer. The I/O threads
// only parse, route and write; a handler that has slow work to do hands it
// elsewhere and answers through its `Responder`.
//
// The session settles what every answer needs: the request's HTTP version,
// Content-Length, Date, keep-alive, "text/plain; charset=utf-8" for a body
// without a Content-Type, no body for HEAD, 1xx, 204 and 304. Malformed
// requests are answered "400 Bad Request", oversized headers "431 Request
// Header Fields Too Large", both closing the connection. A handler that
// throws is logged in one line and its connection closed; the server goes
// on. When accepting fails for lack of descriptors or memory, the
// connections wait in the kernel's queue and accepting is tried again every
// 50 ms, one log line for each run of failures; so it does when the
// descriptors left are the ones kept from clients (`descriptor_reserve`).
//
// A client cannot hold the server forever: `TimeLimits` bound how long it may
// take to send a header, pause within a body, leave an answer unread, or
// keep a connection open between requests. A connection handed to another
// protocol (`Responder::TakeConnection`) leaves them behind. Bodies that are
// being read share one budget of memory (`body_memory`, see body_budget.h):
// a body that does not fit waits, unread, until others give room back. A
// header far larger than usual needs room there too, or gets "503 Service
// Unavailable".
//
// Thread safety: `Listen` before `Serve`; `Stop` from any thread. Destroy
// the server only after `Serve` has returned.
#ifndef ABSENSI_HTTP_SERVER_H_
#define ABSENSI_HTTP_SERVER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "http/handler.h"
#include "util/result.h"

namespace http {

// How long a client may keep a connection waiting on it. A header that
// does not arrive whole in time, or a body that stalls, gets "408 Request
// Timeout"; a connection that timed out with nothing sent, or whose client
// stopped reading, is closed without an answer.
struct TimeLimits {
  // From a request's first byte to the end of its header; on a new
  // connection, from the accept.
  std::chrono::milliseconds header{60'000};
  // Between two reads that bring bytes of a body; also the longest wait
  // for room in the body budget, after which the answer is "503 Service
  // Unavailable".
  std::chrono::milliseconds body{60'000};
  // Between two writes of an answer that the client takes.
  std::chrono::milliseconds send{60'000};
  // From the end of an answer on a kept-alive connection to the next
  // request's first byte.
  std::chrono::milliseconds idle{75'000};
};

struct ServerOptions {
  // Largest request header, in bytes.
  std::uint64_t header_limit = 1 << 20;
  // Largest request body, in bytes; a larger one reaches the handler with
  // `Request::body_error` set to `boost::beast::http::error::body_limit`.
  std::uint64_t body_limit = 32 << 20;
  // Bytes that the bodies being read may hold at once, across all
  // connections; bodies larger than `large_body` share three quarters of it.
  std::uint64_t body_memory = 256 << 20;
  std::uint64_t large_body = 1 << 20;
  TimeLimits time_limits;
  // Descriptors kept from client connections for the rest of the process
  // (database connections, files), counted below the soft limit on open
  // files at `Listen`; 0 keeps none. A connection accepted into them is
  // closed at once.
  std::uint64_t descriptor_reserve = 0;
  // I/O threads; 0 for one per CPU the process may use.
  unsigned threads = 0;
  // Receives one line of text (no line feed) per event worth logging: a
  // handler's fault, a failed accept. Null: nothing is logged.
  std::function<void(std::string_view)> log;
};

class Server {
 public:
  Server(Handler handler, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on `address`: ":PORT" for every local interface, IPv6
  // and IPv4 alike, or "HOST:PORT" with an IP address. PORT is a number or a
  // service name; 0 picks a free port. The error's message says what failed,
  // e.g. "listen tcp :8080: bind: Address already in use".
  util::Status Listen(std::string_view address);

  // The port listened on, once `Listen` succeeded.
  std::uint16_t port() const;

  // Serves on the calling thread and the other I/O threads until `Stop`.
  void Serve();

  // Makes `Serve` return; open connections are dropped.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace http

#endif  // ABSENSI_HTTP_SERVER_H_
