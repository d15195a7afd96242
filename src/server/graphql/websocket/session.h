// One GraphQL WebSocket connection, from the upgrade answer to its end.
//
// Initialisation: the first message must be "connection_init" (its payload,
// when present, a JSON object, kept unchecked); the server answers
// "connection_ack" and, under "graphql-ws", one "ka" at once and another
// every 10 seconds until the connection ends. A first "connection_terminate"
// closes with 1000 "terminated"; any other known first message sends
// "connection_error" with "unexpected message <kind>" and closes with 1002
// "unexpected message"; a message that is no JSON or of a type the
// subprotocol lacks sends "connection_error" "invalid json" and closes with
// 1002 "decoding error". The same rules hold for every later message, where
// "start" ("subscribe") runs an operation, "stop" ("complete") cancels one,
// and under "graphql-transport-ws" "ping" is answered by a "pong" with the
// same payload and "pong" is taken silently. Under "graphql-transport-ws" no
// "connection_error" and no "ka" is ever sent.
//
// Operations go through the operation runner, as over HTTP
// (operation_runner.h says where each step runs). Each ends in a "data"
// ("next") message and "complete"; a payload that is no object of request
// parameters gets an "error" "invalid json", a parse or validation failure an
// "error" with the list of entries, other preparation errors a "data" response
// holding them. Cancelling an operation ("stop", a later "start" with the same
// id, or the connection's end) drops its answer; work already begun runs to its
// end.
//
// Back-pressure, as one HTTP request at a time gives it: the session reads
// no further message while the messages it has not yet written take more
// than a bound, or while a number of its operations run (cancelled ones
// included), and reads on once they drain. A client that sends operations
// and never reads thus holds a bounded amount of memory, and a connection
// whose client takes nothing of what is written for a while is closed. An
// idle connection is never closed for its silence (see the keep-alive).
//
// The messages being read share the HTTP server's room for bodies
// (http/body_budget.h): beyond the first 16 KiB, which any message may take,
// a message takes room as its buffer grows, and gives it back once handled.
// Without room the connection is not read (its client's bytes wait in the
// kernel) until room is given back; a message that waits longer than a bound
// ends the connection with 1013 "try again later".
//
// Thread safety: all of a session's state lives on its connection's I/O
// thread; the workers hand results back by posting there, which also
// serialises the writes. A failed write does not end the connection by
// itself; the read that fails next does.
#ifndef ABSENSI_SERVER_GRAPHQL_WEBSOCKET_SESSION_H_
#define ABSENSI_SERVER_GRAPHQL_WEBSOCKET_SESSION_H_

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graphql/execution/value.h"
#include "http/body_budget.h"
#include "http/request.h"
#include "server/graphql/operation_preparer.h"
#include "server/graphql/operation_runner.h"
#include "server/graphql/websocket/corked_stream.h"
#include "server/graphql/websocket/protocol.h"
#include "server/graphql/websocket/session_limits.h"

namespace server::websocket {

class Session : public std::enable_shared_from_this<Session> {
 public:
  static constexpr std::chrono::seconds kKeepAliveInterval{10};

  // `budget` is the room that the messages being read take.
  Session(OperationRunner& runner, Subprotocol protocol,
          boost::beast::tcp_stream stream,
          std::shared_ptr<http::BodyBudget> budget,
          const SessionLimits& limits);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Answers the checked upgrade `request` with `subprotocol` (empty: none)
  // and serves the connection; `leftover` holds bytes the HTTP server read
  // past the request.
  void Start(const http::Message& request, boost::beast::flat_buffer leftover,
             std::string_view subprotocol);

 private:
  using Stream =
      boost::beast::websocket::stream<CorkedStream, /*deflateSupported=*/false>;

  void OnAccept(boost::beast::error_code ec);
  // Reads the next message unless a read is pending or the bounds above
  // hold reading back; called again whenever they may have eased.
  void ReadIfRoom();
  // Makes room in the buffer for the next read, with room from the budget
  // once it outgrows what needs none; false while it waits for that room.
  bool MakeRoomToRead();
  void OnRoom(http::BodyBudget::Lease lease);
  void OnRoomTimeout(boost::beast::error_code ec);
  void KeepRoom(http::BodyBudget::Lease lease);
  // Frees the message's buffer and gives its room back.
  void DropMessage();
  void OnRead(boost::beast::error_code ec);
  // Nothing runs on: the connection ended or is being torn down.
  void End();
  void Handle(std::string_view text);
  void HandleFirst(ClientMessage message);
  void Unexpected(MessageKind kind);

  void StartOperation(ClientMessage message);
  // These two may run on any thread: they touch no state of the session.
  // The answer to an operation: its "data"/"next" or "error" message.
  std::string Encode(const std::string& id, Outcome outcome) const;
  void PostAnswer(const std::string& id, uint64_t token, std::string answer);
  void FinishOperation(const std::string& id, uint64_t token,
                       std::string answer);

  void KeepAlive();
  void SendConnectionError(std::string_view text);
  void Send(std::string text);
  // Queues `text` to be written after what is queued, without starting.
  void Queue(std::string text);
  void WriteNext();
  void OnWrite(boost::beast::error_code ec);
  // Closes the connection once its client has taken nothing for the send
  // timeout while a message waited; looked at again at `deadline`, and
  // from then on as long as writes go on.
  void WatchSending(std::chrono::steady_clock::time_point deadline);
  void OnSendWatch(boost::beast::error_code ec);
  // Sends a close frame once the queued messages are written; nothing is
  // sent or handled after it.
  void Close(boost::beast::websocket::close_code code, std::string_view reason);
  void SendClose();

  OperationRunner& runner_;
  const Subprotocol protocol_;
  const SessionLimits limits_;
  Stream stream_;
  const boost::asio::any_io_executor executor_;
  boost::beast::flat_buffer buffer_;
  boost::asio::steady_timer keep_alive_;
  bool reading_ = false;
  // The room that the message in `buffer_` holds, and the wait for more.
  const std::shared_ptr<http::BodyBudget> budget_;
  std::vector<http::BodyBudget::Lease> message_room_;
  size_t message_room_bytes_ = 0;
  std::optional<http::BodyBudget::Ticket> room_ticket_;
  boost::asio::steady_timer room_wait_;

  bool initialised_ = false;
  graphql::execution::Value init_payload_;
  // Running operations by id; a result is sent only while its token is
  // still the one filed under its id.
  std::unordered_map<std::string, uint64_t> operations_;
  uint64_t next_token_ = 0;
  // Operations handed on whose answer has not come back, cancelled or not.
  size_t running_ = 0;

  // Messages waiting to be written, from `outbox_head_` on, and their bytes.
  std::vector<std::string> outbox_;
  size_t outbox_head_ = 0;
  size_t unsent_bytes_ = 0;
  bool writing_ = false;
  // When the message being written was started.
  std::chrono::steady_clock::time_point write_started_;
  boost::asio::steady_timer send_watch_;
  bool send_watch_armed_ = false;
  bool closing_ = false;
  bool close_sent_ = false;
  boost::beast::websocket::close_reason close_reason_;
  bool ended_ = false;
};

}  // namespace server::websocket

#endif  // ABSENSI_SERVER_GRAPHQL_WEBSOCKET_SESSION_H_
