#include "http/session.h"

#include <fmt/format.h>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

#include "http/http_date.h"
#include "util/ascii.h"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = boost::beast::http;

// The Date header for now, formatted once per second and thread.
std::string_view HttpDate() {
  thread_local std::time_t cached_second = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    text = FormatHttpDate(now);
    cached_second = now;
  }
  return text;
}

// Whether `ec` is the parser's complaint about the message, rather than a
// failure of the connection.
bool IsParseError(beast::error_code ec) {
  static const auto& category =
      beast_http::make_error_code(beast_http::error::bad_target).category();
  return ec && ec.category() == category &&
         ec != beast_http::error::end_of_stream &&
         ec != beast_http::error::partial_message;
}

// Beast reads as much as the buffer's free room, at least 512 bytes: a body
// declared larger than the room is read through a buffer of up to this size,
// so that a 70 KB selfie takes a few reads rather than a hundred. The buffer
// shrinks back once the body is in, since idle connections keep theirs.
constexpr std::size_t kLargeBodyReadSize = 16 * 1024;
constexpr std::size_t kIdleBufferCapacity = 4 * 1024;
// What a header may take of the buffer before it needs room in the budget,
// far above what clients send; a header limit's worth of room is leased.
constexpr std::size_t kUnleasedHeaderCapacity = 16 * 1024;

bool BodyForbidden(beast_http::status status) {
  const unsigned code = static_cast<unsigned>(status);
  return code / 100 == 1 || code == 204 || code == 304;
}

// Sends what `serializer` has left on `fd` with non-blocking sends. False
// when the socket would block or failed; what is left stays in the
// serializer, for the asynchronous write that goes on (and meets the
// failure again, which closes the connection). An answer that the socket
// takes whole, as most do, costs one system call and no composed write.
bool SendAtOnce(
    int fd,
    beast_http::response_serializer<beast_http::string_body>& serializer) {
  while (!serializer.is_done()) {
    std::array<iovec, 16> parts;
    size_t count = 0;
    beast::error_code ec;
    serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (auto it = asio::buffer_sequence_begin(buffers);
           it != asio::buffer_sequence_end(buffers) && count < parts.size();
           ++it) {
        const asio::const_buffer part = *it;
        parts[count++] = iovec{const_cast<void*>(part.data()), part.size()};
      }
    });
    if (ec) return false;
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = count;
    const ssize_t sent = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    serializer.consume(static_cast<std::size_t>(sent));
  }
  return true;
}

// A request whose body holds room in the budget until the request goes; the
// settings keep the budget alive as long.
struct RequestWithRoom : Request {
  std::shared_ptr<const SessionSettings> settings;
  BodyBudget::Lease header_lease;
  BodyBudget::Lease lease;
};

}  // namespace

Session::Session(asio::ip::tcp::socket socket,
                 std::shared_ptr<const SessionSettings> settings)
    : stream_(std::move(socket)),
      traffic_(stream_, Progress{this}),
      executor_(stream_.get_executor()),
      settings_(std::move(settings)) {
  beast::error_code ec;
  remote_ = stream_.socket().remote_endpoint(ec);
}

Session::~Session() {
  if (!taken_) Close();
}

void Session::Start() {
  // Called on the accepting thread; from here on the session's own.
  asio::dispatch(executor_, [self = shared_from_this()] {
    self->deadline_.emplace(self->executor_, self->weak_from_this(),
                            [session = self.get()] { session->OnTimeout(); });
    self->ReadHeader();
  });
}

void Session::Progress::operator()() const { session->OnProgress(); }

void Session::Enter(Phase phase) {
  phase_ = phase;
  const TimeLimits& limits = settings_->options.time_limits;
  switch (phase) {
    case Phase::kHeader:
      return deadline_->Set(limits.header);
    case Phase::kIdle:
      return deadline_->Set(limits.idle);
    case Phase::kRoom:
    case Phase::kBody:
      return deadline_->Set(limits.body);
    case Phase::kSending:
      return deadline_->Set(limits.send);
    case Phase::kWorking:
    case Phase::kClosing:
      return deadline_->Clear();
  }
}

void Session::OnProgress() {
  switch (phase_) {
    case Phase::kIdle:
      // The header's time runs from its first byte.
      Enter(Phase::kHeader);
      [[fallthrough]];
    case Phase::kHeader:
      header_started_ = true;
      if (buffer_.capacity() > kUnleasedHeaderCapacity &&
          header_lease_.bytes() == 0) {
        LeaseHeaderRoom();
      }
      return;
    case Phase::kBody:
    case Phase::kSending:
      return deadline_->Extend();
    case Phase::kRoom:
    case Phase::kWorking:
    case Phase::kClosing:
      return;
  }
}

void Session::LeaseHeaderRoom() {
  if (auto lease =
          settings_->body_budget->TryAcquire(settings_->options.header_limit)) {
    header_lease_ = std::move(*lease);
    return;
  }
  // Rare enough not to wait for: refused until others give room back.
  cut_with_ = beast_http::status::service_unavailable;
  traffic_.Stop();
}

void Session::OnTimeout() {
  switch (phase_) {
    case Phase::kHeader:
      // A connection that never sent a byte gets no answer, as an idle one.
      if (!header_started_) return Close();
      [[fallthrough]];
    case Phase::kBody:
      // The read's handler answers.
      cut_with_ = beast_http::status::request_timeout;
      traffic_.Stop();
      return;
    case Phase::kRoom:
      // Granted meanwhile: the grant is on its way and the body is read.
      if (!settings_->body_budget->Cancel(*room_ticket_)) return;
      room_ticket_.reset();
      return Refuse(beast_http::status::service_unavailable);
    case Phase::kIdle:
    case Phase::kSending:
      return Close();
    case Phase::kWorking:
    case Phase::kClosing:
      return;
  }
}

void Session::Log(std::string_view line) const {
  if (settings_->options.log) settings_->options.log(line);
}

void Session::ReadHeader() {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(
      std::min<std::uint64_t>(settings_->options.header_limit, UINT32_MAX)));
  // The body limit is checked once the header is in, so that a declared
  // length over it still leaves a whole header for the handler.
  parser_->body_limit(boost::none);
  body_error_ = {};
  // A request already in the buffer has begun; an idle connection's time
  // runs until its next request's first byte.
  header_started_ = buffer_.size() > 0;
  Enter(header_started_ || first_request_ ? Phase::kHeader : Phase::kIdle);
  first_request_ = false;
  beast_http::async_read_header(
      traffic_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->OnHeader(ec);
      });
}

bool Session::RefusedForCut(beast::error_code ec) {
  const auto cut = std::exchange(cut_with_, std::nullopt);
  if (!cut) return false;
  traffic_.Resume();
  // A read that ended just before it was stopped goes on.
  if (!ec) return false;
  Refuse(*cut);
  return true;
}

void Session::OnHeader(beast::error_code ec) {
  if (RefusedForCut(ec)) return;
  if (ec == beast_http::error::header_limit) {
    return Refuse(beast_http::status::request_header_fields_too_large);
  }
  if (IsParseError(ec)) return Refuse(beast_http::status::bad_request);
  if (ec) return Close();

  const auto& header = parser_->get();
  version_ = header.version();
  request_keep_alive_ = header.keep_alive();
  head_request_ = header.method() == beast_http::verb::head;
  if (auto refusal = parser_->FramingRefusal()) return Refuse(*refusal);

  if (parser_->is_done()) return Dispatch();
  const auto length = parser_->content_length();
  if (length && *length > settings_->options.body_limit) {
    body_error_ = beast_http::error::body_limit;
    return Dispatch();
  }
  parser_->body_limit(settings_->options.body_limit);
  // A body that came whole with its header costs no more than the buffer
  // already holds.
  if (length && *length <= buffer_.size()) return ContinueBody();
  AwaitRoom();
}

void Session::AwaitRoom() {
  // A chunked body's length is only known at its end.
  const std::uint64_t bytes =
      parser_->content_length().value_or(settings_->options.body_limit);
  auto leased = settings_->body_budget->Acquire(
      bytes, [self = shared_from_this()](BodyBudget::Lease lease) {
        asio::post(self->executor_, [self, lease = std::move(lease)]() mutable {
          self->OnRoom(std::move(lease));
        });
      });
  if (auto* lease = std::get_if<BodyBudget::Lease>(&leased)) {
    lease_ = std::move(*lease);
    return ContinueBody();
  }
  // Nothing is read meanwhile: the client's bytes wait in the kernel.
  room_ticket_ = std::get<BodyBudget::Ticket>(leased);
  Enter(Phase::kRoom);
}

void Session::OnRoom(BodyBudget::Lease lease) {
  // A session that stopped waiting meanwhile drops the lease.
  if (phase_ != Phase::kRoom || closed_) return;
  room_ticket_.reset();
  lease_ = std::move(lease);
  ContinueBody();
}

void Session::ContinueBody() {
  if (util::AsciiEqualsIgnoreCase(parser_->get()[beast_http::field::expect],
                                  "100-continue")) {
    continue_.emplace(beast_http::status::continue_, version_);
    Enter(Phase::kSending);
    beast_http::async_write(
        traffic_, *continue_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) {
          if (ec) return self->Close();
          self->ReadBody();
        });
    return;
  }
  ReadBody();
}

void Session::ReadBody() {
  if (const auto length = parser_->content_length()) {
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(*length, kLargeBodyReadSize));
    if (wanted > buffer_.capacity() - buffer_.size()) {
      buffer_.reserve(buffer_.size() + wanted);
    }
  }
  Enter(Phase::kBody);
  beast_http::async_read(
      traffic_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->OnBody(ec);
      });
}

void Session::OnBody(beast::error_code ec) {
  if (RefusedForCut(ec)) return;
  // A body that broke a rule (too large, a malformed chunk) is the handler's
  // to answer; so is one that stopped short because the client shut its
  // sending side or closed, since the answer may still get through. Only a
  // connection that failed outright gets no answer.
  if (ec && !IsParseError(ec) && ec != beast_http::error::partial_message) {
    return Close();
  }
  if (buffer_.capacity() > kIdleBufferCapacity) buffer_.shrink_to_fit();
  body_error_ = ec;
  Dispatch();
}

void Session::Dispatch() {
  Enter(Phase::kWorking);
  // A large header leaves a large buffer, which an idle connection keeps.
  if (buffer_.capacity() > kUnleasedHeaderCapacity) buffer_.shrink_to_fit();
  RequestPtr request;
  if (lease_.bytes() > 0 || header_lease_.bytes() > 0) {
    auto with_room = std::make_shared<RequestWithRoom>();
    with_room->settings = settings_;
    with_room->header_lease = std::move(header_lease_);
    with_room->lease = std::move(lease_);
    request = std::move(with_room);
  } else {
    request = std::make_shared<Request>();
  }
  request->message = parser_->release();
  parser_.reset();
  request->body_error = body_error_;
  request->remote = remote_;
  if (!ParseTarget(*request)) return Refuse(beast_http::status::bad_request);

  try {
    settings_->handler(request, Responder(shared_from_this()));
  } catch (const std::exception& e) {
    Fault(e.what());
  } catch (...) {
    Fault("unknown exception");
  }
}

void Session::Fault(std::string_view what) {
  // One log line, whatever the fault's text holds.
  std::string line = fmt::format("http: fault serving {}: {}",
                                 remote_.address().to_string(), what);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  Log(line);
  Close();
}

void Session::Send(Response response) { Deliver(std::move(response)); }

void Session::Send(FileResponse response) { Deliver(std::move(response)); }

TakenConnection Session::Take() {
  // The new protocol keeps its own time.
  Enter(Phase::kClosing);
  taken_ = true;
  closed_ = true;
  // The budget's pointer shares the settings' ownership.
  return TakenConnection{
      std::move(stream_), std::move(buffer_),
      std::shared_ptr<BodyBudget>(settings_, settings_->body_budget.get())};
}

template <class Body>
void Session::Deliver(beast_http::response<Body> response) {
  // At once on the session's thread (the handler, or a fiber of that
  // thread); from anywhere else, posted there.
  asio::dispatch(executor_, [self = shared_from_this(),
                             response = std::move(response)]() mutable {
    self->Write(std::move(response));
  });
}

template <class Body>
void Session::Write(beast_http::response<Body> response) {
  if (closed_) return;
  SettleHeaders(response);
  auto& writing = writing_.emplace<Writing<Body>>(std::move(response));
  if constexpr (std::is_same_v<Body, beast_http::string_body>) {
    if (!head_request_ &&
        SendAtOnce(stream_.socket().native_handle(), writing.serializer)) {
      return OnWrite({});
    }
  }
  Enter(Phase::kSending);
  WriteRest(writing.serializer);
}

template <class Body>
void Session::WriteRest(beast_http::response_serializer<Body>& serializer) {
  auto on_write = [self = shared_from_this()](
                      beast::error_code ec, std::size_t) { self->OnWrite(ec); };
  if (head_request_) {
    beast_http::async_write_header(traffic_, serializer, std::move(on_write));
  } else {
    beast_http::async_write(traffic_, serializer, std::move(on_write));
  }
}

template <class Body>
void Session::SettleHeaders(beast_http::response<Body>& response) {
  response.version(version_);
  keep_alive_ = request_keep_alive_ && !body_error_ && response.keep_alive();
  const bool empty_body = Body::size(response.body()) == 0;

  if (BodyForbidden(response.result())) {
    // No body at all; a 304 may still carry the length its handler gave,
    // the length of what a 200 would have sent.
    response.body() = {};
    if (response.result() != beast_http::status::not_modified) {
      response.erase(beast_http::field::content_length);
    }
    response.erase(beast_http::field::transfer_encoding);
  } else {
    if (!empty_body &&
        response.find(beast_http::field::content_type) == response.end()) {
      response.set(beast_http::field::content_type,
                   "text/plain; charset=utf-8");
    }
    // A HEAD answer that states the length it would have keeps it.
    const bool head_length_given =
        head_request_ && empty_body &&
        response.find(beast_http::field::content_length) != response.end();
    if (!head_length_given) response.prepare_payload();
  }
  if (response.find(beast_http::field::date) == response.end()) {
    response.set(beast_http::field::date, HttpDate());
  }
  response.keep_alive(keep_alive_);
}

void Session::OnWrite(beast::error_code ec) {
  if (ec == FileBody::WaitsForDisk()) return ReadChunkOnDisk();
  writing_.emplace<std::monostate>();
  if (ec) return Close();
  if (!keep_alive_) return Linger();
  ReadHeader();
}

void Session::ReadChunkOnDisk() {
  // The write is paused and nothing of the session runs until it goes on:
  // the pool's thread gets the body's writer, and only that. The wait is
  // the disk's, not the client's.
  Enter(Phase::kWorking);
  auto& writing = std::get<Writing<FileBody>>(writing_);
  FileBody::writer& writer = writing.serializer.writer_impl();
  writing.message.body().disk_pool()->Submit([self = shared_from_this(),
                                              executor = executor_, &writer] {
    writer.ReadWaitingChunk();
    asio::post(executor, [self] {
      self->Enter(Phase::kSending);
      self->WriteRest(std::get<Writing<FileBody>>(self->writing_).serializer);
    });
  });
}

void Session::Refuse(beast_http::status status) {
  // The rest of the stream cannot be trusted, so the answer closes it.
  request_keep_alive_ = false;
  // A request whose header was read keeps its method, so that a HEAD gets
  // no body; one whose header failed has none of its own yet.
  if (parser_ && !parser_->is_header_done()) head_request_ = false;
  parser_.reset();
  header_lease_ = {};
  lease_ = {};
  Response response{status, version_};
  response.body() = fmt::format("{} {}", static_cast<unsigned>(status),
                                beast_http::obsolete_reason(status));
  response.set(beast_http::field::content_type, "text/plain; charset=utf-8");
  Write(std::move(response));
}

void Session::Linger() {
  if (closed_) return;
  closed_ = true;
  Enter(Phase::kClosing);
  // Closing with unread input makes the kernel send a reset, which can
  // destroy the answer just written before the client reads it (a client
  // still sending a refused body, for one). So the sending side is shut,
  // and what still arrives is read and dropped for a short while.
  beast::error_code ec;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  stream_.expires_after(std::chrono::milliseconds(500));
  drain_buffer_ = std::make_unique<std::array<char, 4096>>();
  Drain();
}

void Session::Drain() {
  stream_.async_read_some(
      asio::buffer(*drain_buffer_),
      [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (!ec) return self->Drain();
        beast::error_code ignored;
        self->stream_.socket().close(ignored);
      });
}

void Session::Close() {
  if (closed_) return;
  closed_ = true;
  if (deadline_) Enter(Phase::kClosing);
  // A waiting grant holds the session; withdrawn, it lets it go.
  if (room_ticket_) settings_->body_budget->Cancel(*room_ticket_);
  room_ticket_.reset();
  beast::error_code ec;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  stream_.socket().close(ec);
}

}  // namespace http
