#include "server/graphql/websocket/session.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <utility>
#include <variant>

#include "server/graphql/graphql_server.h"
#include "server/graphql/request_params.h"
#include "server/graphql/websocket/websocket_transport.h"
#include "util/fiber.h"

namespace server::websocket {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = boost::beast::http;
namespace beast_ws = boost::beast::websocket;

// An idle connection keeps no read buffer larger than this (a photo sent
// once must not stay resident).
constexpr size_t kIdleBufferBytes = 8 << 10;

// What a message's buffer may take without room from the budget: as much as
// nearly every message needs, so that they cost the budget nothing.
constexpr size_t kUnleasedBytes = 16 << 10;
// The buffer's first size; it doubles from there when a read finds less
// than the least free part.
constexpr size_t kFirstBufferBytes = 4 << 10;
constexpr size_t kLeastReadBytes = 512;

// A message that is followed at once by another is held back to leave with
// it up to this size.
constexpr size_t kLargestCorkedBytes = 16 << 10;

// For the opening and the closing handshake each.
constexpr std::chrono::seconds kHandshakeTimeout{30};

}  // namespace

Session::Session(OperationRunner& runner, Subprotocol protocol,
                 beast::tcp_stream stream,
                 std::shared_ptr<http::BodyBudget> budget,
                 const SessionLimits& limits)
    : runner_(runner),
      protocol_(protocol),
      limits_(limits),
      stream_(std::move(stream)),
      executor_(stream_.get_executor()),
      keep_alive_(executor_),
      budget_(std::move(budget)),
      room_wait_(executor_),
      send_watch_(executor_) {}

void Session::Start(const http::Message& request, beast::flat_buffer leftover,
                    std::string_view subprotocol) {
  // The WebSocket stream keeps its own time limits: none while the
  // connection is open, but a peer that never answers the closing handshake
  // does not hold its socket for ever.
  beast::get_lowest_layer(stream_).expires_never();
  stream_.set_option(beast_ws::stream_base::timeout{
      kHandshakeTimeout, beast_ws::stream_base::none(), false});
  stream_.auto_fragment(false);
  stream_.read_message_max(GraphQLServer::kMaxBodyBytes);
  buffer_.max_size(GraphQLServer::kMaxBodyBytes);
  stream_.set_option(beast_ws::stream_base::decorator(
      [subprotocol = std::string(subprotocol)](beast_ws::response_type& res) {
        res.erase(beast_http::field::server);
        if (!subprotocol.empty()) {
          res.set(beast_http::field::sec_websocket_protocol, subprotocol);
        }
      }));
  auto on_accept = [self = shared_from_this()](beast::error_code ec) {
    self->OnAccept(ec);
  };
  // The stream is given only the fields its answer is made of, with the
  // tokens as the transport's checks found them: its own checks read only
  // the first line of a field, and would refuse what those passed.
  beast_http::request<beast_http::empty_body> handshake(
      beast_http::verb::get, request.target(), request.version());
  handshake.set(beast_http::field::host, request[beast_http::field::host]);
  handshake.set(beast_http::field::connection, "upgrade");
  handshake.set(beast_http::field::upgrade, "websocket");
  handshake.set(beast_http::field::sec_websocket_version, "13");
  handshake.set(beast_http::field::sec_websocket_key,
                request[beast_http::field::sec_websocket_key]);
  // A client that sent frames before the answer: they are read after it,
  // however many came.
  stream_.next_layer().Unread(beast::buffers_to_string(leftover.data()));
  stream_.async_accept(handshake, std::move(on_accept));
}

void Session::OnAccept(beast::error_code ec) {
  if (ec) {
    LogUpgradeFailure(ec.message());
    return;
  }
  ReadIfRoom();
}

void Session::ReadIfRoom() {
  // Once closing, the close reads on by itself up to the peer's close frame
  // and then ends the connection. A read of the session's own beside it
  // would deadlock the stream when the peer's next frame is one that the
  // stream must fail (a text that is no UTF-8, say): failing takes the
  // write lock, which the close holds while it waits for that read, and the
  // connection would stay open for ever.
  if (reading_ || room_ticket_ || ended_ || closing_) return;
  if (unsent_bytes_ > limits_.max_unsent_bytes ||
      running_ >= limits_.max_operations_running) {
    return;
  }
  if (!MakeRoomToRead()) return;
  reading_ = true;
  // No more than the buffer holds, so that it grows only here. A full one
  // holds the largest message, and a byte more fails the read.
  const size_t room = buffer_.capacity() - buffer_.size();
  stream_.async_read_some(
      buffer_, std::max<size_t>(room, 1),
      [self = shared_from_this()](beast::error_code ec, size_t) {
        self->OnRead(ec);
      });
}

bool Session::MakeRoomToRead() {
  const size_t capacity = buffer_.capacity();
  if (capacity - buffer_.size() >= kLeastReadBytes ||
      capacity >= GraphQLServer::kMaxBodyBytes) {
    return true;
  }
  const size_t wanted = std::min<size_t>(
      GraphQLServer::kMaxBodyBytes, std::max(kFirstBufferBytes, 2 * capacity));
  const size_t covered = kUnleasedBytes + message_room_bytes_;
  if (wanted > covered) {
    auto leased = budget_->Acquire(
        wanted - covered,
        [self = shared_from_this()](http::BodyBudget::Lease lease) {
          asio::post(self->executor_,
                     [self, lease = std::move(lease)]() mutable {
                       self->OnRoom(std::move(lease));
                     });
        });
    auto* lease = std::get_if<http::BodyBudget::Lease>(&leased);
    if (lease == nullptr) {
      // Nothing is read meanwhile: the client's bytes wait in the kernel.
      room_ticket_ = std::get<http::BodyBudget::Ticket>(leased);
      room_wait_.expires_after(limits_.room_timeout);
      room_wait_.async_wait([self = shared_from_this()](beast::error_code ec) {
        self->OnRoomTimeout(ec);
      });
      return false;
    }
    KeepRoom(std::move(*lease));
  }
  buffer_.reserve(wanted);
  return true;
}

void Session::KeepRoom(http::BodyBudget::Lease lease) {
  message_room_bytes_ += lease.bytes();
  message_room_.push_back(std::move(lease));
}

void Session::OnRoom(http::BodyBudget::Lease lease) {
  // A session that stopped waiting meanwhile drops the lease.
  if (!room_ticket_ || ended_ || closing_) return;
  room_ticket_.reset();
  room_wait_.cancel();
  KeepRoom(std::move(lease));
  ReadIfRoom();
}

void Session::OnRoomTimeout(beast::error_code ec) {
  // Cancelled, or set again for a later wait, or granted meanwhile: then
  // the grant is on its way.
  if (ec || !room_ticket_ || ended_ || closing_ ||
      room_wait_.expiry() > std::chrono::steady_clock::now() ||
      !budget_->Cancel(*room_ticket_)) {
    return;
  }
  room_ticket_.reset();
  DropMessage();
  Close(beast_ws::close_code::try_again_later, "no room for the message");
}

void Session::DropMessage() {
  buffer_.clear();
  buffer_.shrink_to_fit();
  message_room_.clear();
  message_room_bytes_ = 0;
}

void Session::OnRead(beast::error_code ec) {
  reading_ = false;
  if (ec) {
    // The peer closed, the connection broke, or the stream failed it for a
    // protocol violation (with its own close frame): nothing runs on.
    End();
    return;
  }
  if (!stream_.is_message_done()) {
    ReadIfRoom();
    return;
  }
  const auto data = buffer_.cdata();
  Handle(std::string_view(static_cast<const char*>(data.data()), data.size()));
  buffer_.consume(buffer_.size());
  if (buffer_.capacity() > kIdleBufferBytes) buffer_.shrink_to_fit();
  message_room_.clear();
  message_room_bytes_ = 0;
  ReadIfRoom();
}

void Session::End() {
  ended_ = true;
  keep_alive_.cancel();
  send_watch_.cancel();
  room_wait_.cancel();
  if (room_ticket_) {
    budget_->Cancel(*room_ticket_);
    room_ticket_.reset();
  }
  operations_.clear();
  // A pending read still writes to the buffer; its end comes back here.
  if (!reading_) DropMessage();
}

void Session::Handle(std::string_view text) {
  auto decoded = DecodeMessage(protocol_, text);
  if (!decoded.ok()) {
    SendConnectionError("invalid json");
    Close(beast_ws::close_code::protocol_error, "decoding error");
    return;
  }
  ClientMessage message = std::move(decoded).value();
  if (!initialised_) {
    HandleFirst(std::move(message));
    return;
  }
  switch (message.kind) {
    case MessageKind::kStart:
      StartOperation(std::move(message));
      return;
    case MessageKind::kStop:
      operations_.erase(message.id);
      return;
    case MessageKind::kConnectionClose:
      Close(beast_ws::close_code::normal, "terminated");
      return;
    case MessageKind::kPing:
      Send(EncodeMessage(protocol_, MessageKind::kPong, {},
                         message.has_payload ? message.payload.ToJson() : ""));
      return;
    case MessageKind::kPong:
      return;
    default:
      Unexpected(message.kind);
      return;
  }
}

void Session::HandleFirst(ClientMessage message) {
  switch (message.kind) {
    case MessageKind::kInit:
      if (message.has_payload && !message.payload.is_null() &&
          message.payload.kind() != graphql::execution::Value::Kind::kObject) {
        Close(beast_ws::close_code::protocol_error, "decoding error");
        return;
      }
      initialised_ = true;
      init_payload_ = std::move(message.payload);
      Send(EncodeMessage(protocol_, MessageKind::kConnectionAck));
      if (protocol_ == Subprotocol::kGraphqlWs) {
        Send(EncodeMessage(protocol_, MessageKind::kKeepAlive));
        KeepAlive();
      }
      return;
    case MessageKind::kConnectionClose:
      Close(beast_ws::close_code::normal, "terminated");
      return;
    default:
      Unexpected(message.kind);
      return;
  }
}

void Session::Unexpected(MessageKind kind) {
  SendConnectionError("unexpected message " + std::string(KindName(kind)));
  Close(beast_ws::close_code::protocol_error, "unexpected message");
}

void Session::StartOperation(ClientMessage message) {
  const std::string& id = message.id;
  auto params = ParamsFromJsonValue(std::move(message.payload));
  if (!params.ok()) {
    const graphql::GraphQLError error = graphql::RequestError("invalid json");
    Send(EncodeMessage(protocol_, MessageKind::kError, id,
                       ErrorListPayload({&error, 1})));
    Send(EncodeMessage(protocol_, MessageKind::kComplete, id));
    return;
  }

  // Where it runs is the runner's rule, as over HTTP; an answer from
  // elsewhere comes back to this thread.
  const uint64_t token = ++next_token_;
  std::optional<Outcome> answered = runner_.Run(
      std::move(params).value(), {},
      [self = shared_from_this(), id, token](Outcome outcome) {
        self->PostAnswer(id, token, self->Encode(id, std::move(outcome)));
      });
  if (answered) {
    Send(Encode(id, std::move(*answered)));
    Send(EncodeMessage(protocol_, MessageKind::kComplete, id));
    return;
  }
  operations_[id] = token;
  ++running_;
}

void Session::PostAnswer(const std::string& id, uint64_t token,
                         std::string answer) {
  asio::post(executor_, [self = shared_from_this(), id, token,
                         answer = std::move(answer)]() mutable {
    self->FinishOperation(id, token, std::move(answer));
  });
}

std::string Session::Encode(const std::string& id, Outcome outcome) const {
  switch (outcome.kind) {
    case Outcome::Kind::kExecuted:
      return EncodeMessage(protocol_, MessageKind::kData, id, outcome.response);
    case Outcome::Kind::kNotPrepared:
      if (IsRequestFailure(outcome.errors)) {
        return EncodeMessage(protocol_, MessageKind::kError, id,
                             ErrorListPayload(outcome.errors));
      }
      return EncodeMessage(protocol_, MessageKind::kData, id,
                           ErrorsResponse(outcome.errors));
    case Outcome::Kind::kNotAQuery:  // never: every kind of operation runs
    case Outcome::Kind::kFault:
      break;
  }
  return EncodeMessage(protocol_, MessageKind::kError, id,
                       ErrorListPayload({&outcome.fault, 1}));
}

void Session::FinishOperation(const std::string& id, uint64_t token,
                              std::string answer) {
  --running_;
  auto it = operations_.find(id);
  if (it != operations_.end() && it->second == token) {
    operations_.erase(it);
    // Queued together, the two leave in one write.
    Queue(std::move(answer));
    Send(EncodeMessage(protocol_, MessageKind::kComplete, id));
  }  // else cancelled: the answer is dropped
  ReadIfRoom();
}

void Session::KeepAlive() {
  keep_alive_.expires_after(kKeepAliveInterval);
  keep_alive_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || self->closing_ || self->ended_) return;
    self->Send(EncodeMessage(self->protocol_, MessageKind::kKeepAlive));
    self->KeepAlive();
  });
}

void Session::SendConnectionError(std::string_view text) {
  if (protocol_ != Subprotocol::kGraphqlWs) return;
  Send(EncodeMessage(protocol_, MessageKind::kConnectionError, {},
                     ConnectionErrorPayload(text)));
}

void Session::Queue(std::string text) {
  if (closing_ || ended_) return;
  unsent_bytes_ += text.size();
  outbox_.push_back(std::move(text));
}

void Session::Send(std::string text) {
  if (closing_ || ended_) return;
  Queue(std::move(text));
  if (!writing_) WriteNext();
}

void Session::WriteNext() {
  writing_ = true;
  write_started_ = std::chrono::steady_clock::now();
  if (!send_watch_armed_) WatchSending(write_started_ + limits_.send_timeout);
  // A message with another behind it waits for that one: the peer gets
  // both at once. A large one goes at once, rather than copied to be held.
  stream_.next_layer().set_corked(outbox_head_ + 1 < outbox_.size() &&
                                  outbox_[outbox_head_].size() <=
                                      kLargestCorkedBytes);
  stream_.text(true);
  stream_.async_write(asio::buffer(outbox_[outbox_head_]),
                      [self = shared_from_this()](
                          beast::error_code ec, size_t) { self->OnWrite(ec); });
}

void Session::OnWrite(beast::error_code ec) {
  // A failed write ends nothing by itself: a broken connection also fails
  // the read, which ends the session. What is left could not be written
  // either, so it is dropped.
  writing_ = false;
  unsent_bytes_ -= outbox_[outbox_head_].size();
  if (++outbox_head_ == outbox_.size() || ec) {
    outbox_.clear();
    outbox_head_ = 0;
    unsent_bytes_ = 0;
    if (outbox_.capacity() > 16) outbox_.shrink_to_fit();
  }
  if (outbox_head_ < outbox_.size()) {
    WriteNext();
  } else if (closing_) {
    SendClose();
  }
  ReadIfRoom();
}

void Session::WatchSending(std::chrono::steady_clock::time_point deadline) {
  send_watch_armed_ = true;
  send_watch_.expires_at(deadline);
  send_watch_.async_wait([self = shared_from_this()](beast::error_code ec) {
    self->OnSendWatch(ec);
  });
}

void Session::OnSendWatch(beast::error_code ec) {
  send_watch_armed_ = false;
  if (ec || ended_ || !writing_) return;
  // Progress is the start of the message being written or a part of it
  // taken by the client, whichever came last.
  const auto since = std::max(write_started_, stream_.next_layer().last_sent());
  if (std::chrono::steady_clock::now() - since < limits_.send_timeout) {
    WatchSending(since + limits_.send_timeout);
    return;
  }
  // Closing the socket fails the pending write and read.
  End();
  beast::error_code ignored;
  beast::get_lowest_layer(stream_).socket().close(ignored);
}

void Session::Close(beast_ws::close_code code, std::string_view reason) {
  if (closing_ || ended_) return;
  closing_ = true;
  keep_alive_.cancel();
  operations_.clear();
  close_reason_ = beast_ws::close_reason(code, reason);
  if (!writing_) SendClose();
}

void Session::SendClose() {
  if (close_sent_) return;
  close_sent_ = true;
  // The close reads up to the peer's close frame and ends the connection;
  // then nothing runs on, as after a failed read.
  stream_.async_close(close_reason_, [self = shared_from_this()](
                                         beast::error_code) { self->End(); });
}

}  // namespace server::websocket
