// Handlers, the way they answer, and middleware.
//
// A `Handler` receives the request and a `Responder`. It answers by calling
// `Responder::Send` exactly once, at once or later and from any thread (work
// handed to a worker pool answers from there); the session writes nothing and
// reads no further request until then. A handler that lets its `Responder` go
// without sending closes the connection. A handler that takes over the
// connection for another protocol (a WebSocket upgrade) calls
// `TakeConnection` instead, while it still runs on the session's thread, and
// owns the socket from then on. An answer whose body is streamed from a file
// is a `FileResponse`, sent the same way.
//
// A `Middleware` wraps a handler in another; it may answer itself, pass the
// request on, and edit the response that the inner handler sends by adding a
// filter to the responder before passing it on.
//
// Thread safety: handlers are called concurrently for different connections,
// so a handler's own state must be immutable or guarded. A Responder is owned
// by one caller at a time; `Send` may run on any thread.
#ifndef ABSENSI_HTTP_HANDLER_H_
#define ABSENSI_HTTP_HANDLER_H_

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <functional>
#include <memory>
#include <vector>

#include "http/body_budget.h"
#include "http/file_body.h"
#include "http/request.h"

namespace http {

// A connection handed out of the server: the socket, the bytes already read
// past the request that took it, and the server's room for bodies in memory,
// which the new protocol's messages share (it lives as long as the pointer).
struct TakenConnection {
  boost::beast::tcp_stream stream;
  boost::beast::flat_buffer buffer;
  std::shared_ptr<BodyBudget> body_budget;
};

// An answer whose body is read from a file while it is written.
using FileResponse = boost::beast::http::response<FileBody>;

// Where a responder's answer goes; the session implements it.
class Connection {
 public:
  virtual ~Connection() = default;
  // Writes the answer; safe from any thread.
  virtual void Send(Response response) = 0;
  virtual void Send(FileResponse response) = 0;
  // Gives up the connection; only on the connection's own thread, while the
  // handler that received the request still runs.
  virtual TakenConnection Take() = 0;
};

class Responder {
 public:
  explicit Responder(std::shared_ptr<Connection> connection)
      : connection_(std::move(connection)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Runs `filter` on the response before it is written. Filters run
  // innermost first: the last one added sees the response first.
  void AddFilter(std::function<void(Response&)> filter) {
    filters_.push_back(std::move(filter));
  }

  // Runs the filters on `response` without sending it (for an answer that a
  // handler writes itself after taking the connection).
  void ApplyFilters(Response& response) const {
    for (auto it = filters_.rbegin(); it != filters_.rend(); ++it)
      (*it)(response);
  }

  // Sends the answer. Later calls do nothing.
  void Send(Response response) {
    if (!connection_) return;
    auto connection = std::move(connection_);
    ApplyFilters(response);
    connection->Send(std::move(response));
  }

  // Sends an answer streamed from a file. Filters see its header only (as a
  // response without a body); a body they set is dropped.
  void Send(FileResponse response) {
    if (!connection_) return;
    auto connection = std::move(connection_);
    if (!filters_.empty()) {
      Response header_only(std::move(response.base()));
      ApplyFilters(header_only);
      response.base() = std::move(header_only.base());
    }
    connection->Send(std::move(response));
  }

  // Takes the connection out of the server; see the file comment. The
  // responder is spent afterwards.
  TakenConnection TakeConnection() {
    auto connection = std::move(connection_);
    return connection->Take();
  }

  // Whether Send or TakeConnection may still be called.
  bool pending() const { return connection_ != nullptr; }

 private:
  std::shared_ptr<Connection> connection_;
  std::vector<std::function<void(Response&)>> filters_;
};

using Handler = std::function<void(const RequestPtr&, Responder)>;
using Middleware = std::function<Handler(Handler)>;

// `inner` wrapped in every middleware, the first of `outermost_first` running
// first.
Handler Chain(const std::vector<Middleware>& outermost_first, Handler inner);

// A response with the given status and body; the caller adds its headers.
// The session settles the version, Content-Length, Date and keep-alive.
Response MakeResponse(boost::beast::http::status status, std::string body = {});

// An error answer with a text body and a line feed after it, labelled
// "text/plain; charset=utf-8" and "X-Content-Type-Options: nosniff".
Response TextError(boost::beast::http::status status, std::string_view text);

}  // namespace http

#endif  // ABSENSI_HTTP_HANDLER_H_
