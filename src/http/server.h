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
// 50 ms, one log line for each run of failures. There are no read, write or
// idle time limits.
//
// Thread safety: `Listen` before `Serve`; `Stop` from any thread. Destroy
// the server only after `Serve` has returned.
#ifndef ABSENSI_HTTP_SERVER_H_
#define ABSENSI_HTTP_SERVER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "http/handler.h"
#include "util/result.h"

namespace http {

struct ServerOptions {
  // Largest request header, in bytes.
  std::uint64_t header_limit = 1 << 20;
  // Largest request body, in bytes; a larger one reaches the handler with
  // `Request::body_error` set to `boost::beast::http::error::body_limit`.
  std::uint64_t body_limit = 32 << 20;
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
