// One client connection of the server: reads a request, hands it to the
// handler, writes the answer, and starts over while the connection is kept
// alive. Used by `Server`; handlers see it only as a `Connection`.
//
// Whenever the session waits for its client, a deadline runs (the server's
// `TimeLimits`): for the header, between bytes of a body, while room for a
// body is awaited, between writes of an answer, and between requests. While
// the handler works, or a chunk of a file is read, none runs.
//
// Thread safety: all of a session's state lives on the one I/O thread that
// its connection belongs to, and only code running there touches it. `Send`
// may be called from any thread: it hands the answer to that thread, where
// it is written (at once when `Send` runs there). A streamed file's chunk
// that waits for the disk is read on the body's disk pool by the body's
// writer alone, while the write is paused; the session's thread takes the
// writer back when the chunk is in. A session whose responder was let go
// elsewhere without an answer ends there: nothing else holds it by then,
// and ending only closes its socket.
#ifndef ABSENSI_HTTP_SESSION_H_
#define ABSENSI_HTTP_SESSION_H_

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "http/body_budget.h"
#include "http/deadline.h"
#include "http/handler.h"
#include "http/progress_stream.h"
#include "http/request_parser.h"
#include "http/server.h"

namespace http {

// What every session of one server shares; immutable while serving.
struct SessionSettings {
  Handler handler;
  ServerOptions options;
  std::unique_ptr<BodyBudget> body_budget;
};

class Session : public Connection,
                public std::enable_shared_from_this<Session> {
 public:
  Session(boost::asio::ip::tcp::socket socket,
          std::shared_ptr<const SessionSettings> settings);
  ~Session() override;

  void Start();

  void Send(Response response) override;
  void Send(FileResponse response) override;
  TakenConnection Take() override;

 private:
  // What the session waits for, which decides the time limit that runs.
  enum class Phase : std::uint8_t {
    kHeader,   // a request's header
    kIdle,     // the first byte of the next request
    kRoom,     // room in the body budget
    kBody,     // the next bytes of a body
    kWorking,  // the handler, or the disk: no limit
    kSending,  // the client to take more of an answer
    kClosing,
  };

  // Told of every read and write that moved bytes.
  struct Progress {
    Session* session;
    void operator()() const;
  };

  void ReadHeader();
  // After a read that was stopped (`cut_with_`), answers with the status it
  // was stopped for, unless it ended first; true when it answered.
  bool RefusedForCut(boost::beast::error_code ec);
  void OnHeader(boost::beast::error_code ec);
  // Leases room for the body, or waits for it.
  void AwaitRoom();
  void OnRoom(BodyBudget::Lease lease);
  // Sends "100 Continue" when the client waits for it, then reads the body.
  void ContinueBody();
  void ReadBody();
  void OnBody(boost::beast::error_code ec);
  void Dispatch();
  void OnProgress();
  // A header that outgrows what every connection may hold leases room, or
  // is refused.
  void LeaseHeaderRoom();
  void OnTimeout();
  // Enters `phase`, with its time limit when it has one.
  void Enter(Phase phase);
  // Hands `response` to `Write` on the session's thread.
  template <class Body>
  void Deliver(boost::beast::http::response<Body> response);
  // Settles the headers of an answer and writes it: what the socket takes
  // at once is sent right away, the rest asynchronously.
  template <class Body>
  void Write(boost::beast::http::response<Body> response);
  // What every answer needs (see server.h), settled on `response`.
  template <class Body>
  void SettleHeaders(boost::beast::http::response<Body>& response);
  // Writes what `serializer` has left: the whole answer, or its header
  // alone for HEAD.
  template <class Body>
  void WriteRest(boost::beast::http::response_serializer<Body>& serializer);
  void OnWrite(boost::beast::error_code ec);
  // Reads the chunk a streamed body stopped for on the body's disk pool,
  // then goes on writing on the session's thread.
  void ReadChunkOnDisk();
  // Answers a request that could not be read, and closes.
  void Refuse(boost::beast::http::status status);
  // Closes at once: the client is gone or its connection is unusable.
  void Close();
  // Closes after an answer: stops sending, drains the input briefly, closes.
  void Linger();
  void Drain();
  void Log(std::string_view line) const;
  // Logs a handler's fault and drops the connection.
  void Fault(std::string_view what);

  boost::beast::tcp_stream stream_;
  // `stream_` for Beast's reads and writes, so that progress is seen.
  ProgressStream<boost::beast::tcp_stream, Progress> traffic_;
  const boost::asio::any_io_executor executor_;
  const std::shared_ptr<const SessionSettings> settings_;
  std::optional<Deadline> deadline_;
  Phase phase_ = Phase::kHeader;
  bool first_request_ = true;
  // Whether a byte of the header being waited for has arrived.
  bool header_started_ = false;
  // Set when a read was stopped (its time ran out, or a large header found
  // no room): the answer its handler gives.
  std::optional<boost::beast::http::status> cut_with_;
  // Room for a header larger than usual, and for the body being read;
  // handed on with the request.
  BodyBudget::Lease header_lease_;
  BodyBudget::Lease lease_;
  std::optional<BodyBudget::Ticket> room_ticket_;
  boost::asio::ip::tcp::endpoint remote_;
  boost::beast::flat_buffer buffer_;

  std::optional<RequestParser> parser_;
  boost::beast::error_code body_error_;
  unsigned version_ = 11;
  bool request_keep_alive_ = false;
  bool head_request_ = false;
  // "100 Continue", for a client that waits for it before sending the body.
  std::optional<boost::beast::http::response<boost::beast::http::empty_body>>
      continue_;

  // An answer being written: the message and the serializer that reads it
  // in place, so neither moves until the write ends.
  template <class Body>
  struct Writing {
    explicit Writing(boost::beast::http::response<Body> response)
        : message(std::move(response)), serializer(message) {}
    boost::beast::http::response<Body> message;
    boost::beast::http::response_serializer<Body> serializer;
  };
  std::variant<std::monostate, Writing<boost::beast::http::string_body>,
               Writing<FileBody>>
      writing_;
  bool keep_alive_ = false;

  // Only a closing session reads and drops input; an idle one, of which
  // there may be many thousands, does without.
  std::unique_ptr<std::array<char, 4096>> drain_buffer_;
  bool closed_ = false;
  bool taken_ = false;
};

}  // namespace http

#endif  // ABSENSI_HTTP_SESSION_H_
