#include "server/graphql/websocket/session.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "graph/generated/executable_schema.h"
#include "graph/resolver/resolver.h"
#include "http/server.h"
#include "server/graphql/operation_runner.h"
#include "server/graphql/websocket/websocket_transport.h"
#include "util/worker_pool.h"

namespace server::websocket {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// The service's WebSocket transport on a server of its own, with short
// limits.
class WebSocketSessionTest : public ::testing::Test {
 protected:
  static constexpr std::chrono::milliseconds kSendTimeout{300};

  void SetUp() override {
    graph::generated::Config config;
    config.Resolvers = &resolver_;
    auto executable = graph::generated::NewExecutableSchema(std::move(config));
    ASSERT_TRUE(executable.ok()) << executable.error().message;
    executable_ = std::move(executable).value();
    runner_ = std::make_unique<OperationRunner>(executable_->bound_schema(),
                                                workers_, database_workers_);
    transport_ = std::make_unique<WebSocketTransport>(*runner_, Limits());
    http::ServerOptions options = Options();
    options.threads = 1;
    server_ = std::make_unique<http::Server>(
        [this](const http::RequestPtr& request, http::Responder responder) {
          transport_->Serve(request, std::move(responder));
        },
        std::move(options));
    auto listening = server_->Listen("127.0.0.1:0");
    ASSERT_TRUE(listening.ok()) << listening.error().message;
    serving_ = std::thread([this] { server_->Serve(); });
  }

  virtual SessionLimits Limits() const {
    SessionLimits limits;
    limits.send_timeout = kSendTimeout;
    return limits;
  }
  virtual http::ServerOptions Options() const { return {}; }

  void TearDown() override {
    if (server_) server_->Stop();
    if (serving_.joinable()) serving_.join();
  }

  // An initialised "graphql-transport-ws" client whose socket takes little
  // at a time, so that what the server writes soon waits for it.
  std::unique_ptr<beast::websocket::stream<tcp::socket>> Connect() {
    tcp::socket socket(io_);
    socket.open(tcp::v4());
    socket.set_option(asio::socket_base::receive_buffer_size(4096));
    // A read that the server never answers fails the test, not hangs it.
    const timeval wait{10, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait,
                 sizeof wait);
    socket.connect({asio::ip::make_address("127.0.0.1"), server_->port()});
    auto ws = std::make_unique<beast::websocket::stream<tcp::socket>>(
        std::move(socket));
    ws->set_option(beast::websocket::stream_base::decorator(
        [](beast::websocket::request_type& request) {
          request.set(beast::http::field::sec_websocket_protocol,
                      "graphql-transport-ws");
        }));
    ws->handshake("127.0.0.1", "/query");
    ws->write(asio::buffer(std::string(R"({"type":"connection_init"})")));
    EXPECT_EQ(Read(*ws), R"({"type":"connection_ack"})");
    return ws;
  }

  static std::string Read(beast::websocket::stream<tcp::socket>& ws) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }

  asio::io_context io_;
  graph::resolver::Resolver resolver_;
  std::unique_ptr<graph::generated::ExecutableSchema> executable_;
  util::WorkerPool workers_{2};
  util::WorkerPool database_workers_{2};
  std::unique_ptr<OperationRunner> runner_;
  std::unique_ptr<WebSocketTransport> transport_;
  std::unique_ptr<http::Server> server_;
  std::thread serving_;
};

TEST_F(WebSocketSessionTest, AClientThatStopsReadingIsClosedOneThatIdlesIsNot) {
  auto ws = Connect();

  // Idle for longer than the send timeout: still served.
  std::this_thread::sleep_for(3 * kSendTimeout);
  auto subscribe = [](int id) {
    return R"({"type":"subscribe","id":")" + std::to_string(id) +
           R"(","payload":{"query":"{ __schema { types { name description )"
           R"(fields { name description args { name description } )"
           R"(type { name kind } } } } }"}})";
  };
  ws->write(asio::buffer(subscribe(0)));
  const size_t answer_bytes = Read(*ws).size();
  EXPECT_EQ(Read(*ws), R"({"type":"complete","id":"0"})");

  // Answers of 16 MB in all, more than the sockets' buffers take, none of
  // them read: the server's writes stall and it closes the connection.
  const int operations = static_cast<int>((16 << 20) / answer_bytes) + 1;
  for (int i = 1; i <= operations; ++i) ws->write(asio::buffer(subscribe(i)));
  // The server, which stopped reading, resets the connection as it closes
  // it; that shows without reading (the time it takes varies with the
  // build).
  pollfd watched{ws->next_layer().native_handle(), POLLRDHUP, 0};
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::poll(&watched, 1, 50) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
  }

  // Reading now finds the end of the connection before the last answer.
  int messages = 0;
  beast::error_code ended;
  beast::flat_buffer buffer;
  std::function<void()> read_next = [&] {
    ws->async_read(buffer, [&](beast::error_code ec, size_t) {
      if (ec) {
        ended = ec;
        return;
      }
      ++messages;
      buffer.consume(buffer.size());
      read_next();
    });
  };
  read_next();
  io_.run_for(std::chrono::seconds(10));
  EXPECT_TRUE(ended) << messages << " messages and still open";
  EXPECT_LT(messages, 2 * operations);
}

// One short text frame as a client sends it (masked, here with a key of
// zeros, which leaves the text as it is).
std::string ClientFrame(std::string_view text) {
  std::string frame = {'\x81', static_cast<char>(0x80 | text.size()), 0, 0, 0,
                       0};
  return frame.append(text);
}

// The text of the next short frame the server sends.
std::string ReadServerFrame(tcp::socket& socket, beast::flat_buffer& buffer) {
  auto have = [&](size_t bytes) {
    while (buffer.size() < bytes) {
      buffer.commit(socket.read_some(buffer.prepare(4096)));
    }
  };
  have(2);
  const size_t size =
      static_cast<const unsigned char*>(buffer.data().data())[1] & 0x7f;
  have(2 + size);
  std::string text(static_cast<const char*>(buffer.data().data()) + 2, size);
  buffer.consume(2 + size);
  return text;
}

TEST_F(WebSocketSessionTest,
       AnUpgradeThatPassesTheChecksOnALaterLineIsAccepted) {
  // "websocket" only on the second "Upgrade" line, which the transport's
  // checks read as well.
  tcp::socket socket(io_);
  socket.connect({asio::ip::make_address("127.0.0.1"), server_->port()});
  const timeval wait{10, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait,
               sizeof wait);
  asio::write(socket, asio::buffer(std::string(
                          "GET /query HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Upgrade: h2c\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n\r\n")));
  beast::flat_buffer buffer;
  beast::http::response_parser<beast::http::empty_body> answer;
  beast::http::read_header(socket, buffer, answer);
  EXPECT_EQ(answer.get().result(), beast::http::status::switching_protocols);
}

TEST_F(WebSocketSessionTest, FramesSentWithTheHandshakeAreAllRead) {
  // The opening handshake with, in the same write, frames that the client
  // should have held back until the answer; so many that the HTTP server
  // reads 2 KiB and more of them with the handshake, more than the
  // WebSocket stream's own read buffer holds (1536 bytes). A request with a
  // body comes first (refused: it is no upgrade), so that the server's
  // buffer is large, and a long handshake, so that its last part is read in
  // one go with the frames behind it.
  constexpr int kPings = 400;
  std::string bytes =
      "POST /query HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
      "3500\r\n\r\n" +
      std::string(3500, 'x') +
      "GET /query HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
      "X-Padding: " +
      std::string(1000, 'x') +
      "\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Protocol: graphql-transport-ws\r\n\r\n" +
      ClientFrame(R"({"type":"connection_init"})");
  for (int i = 0; i < kPings; ++i) bytes += ClientFrame(R"({"type":"ping"})");
  tcp::socket socket(io_);
  socket.connect({asio::ip::make_address("127.0.0.1"), server_->port()});
  // A read that the server never answers fails the test, not hangs it.
  const timeval wait{10, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait,
               sizeof wait);
  asio::write(socket, asio::buffer(bytes));

  beast::flat_buffer buffer;
  beast::http::response<beast::http::string_body> refused;
  beast::http::read(socket, buffer, refused);
  EXPECT_EQ(refused.result(), beast::http::status::bad_request);
  beast::http::response_parser<beast::http::empty_body> answer;
  beast::http::read_header(socket, buffer, answer);
  ASSERT_EQ(answer.get().result(), beast::http::status::switching_protocols);
  EXPECT_EQ(ReadServerFrame(socket, buffer), R"({"type":"connection_ack"})");
  for (int i = 0; i < kPings; ++i) {
    ASSERT_EQ(ReadServerFrame(socket, buffer), R"({"type":"pong"})") << i;
  }
}

// The server's budget for bodies cut to 1 MiB, large ones over 256 KiB.
class WebSocketRoomTest : public WebSocketSessionTest {
 protected:
  SessionLimits Limits() const override {
    SessionLimits limits = WebSocketSessionTest::Limits();
    limits.room_timeout = RoomTimeout();
    return limits;
  }
  virtual std::chrono::milliseconds RoomTimeout() const {
    return std::chrono::seconds(10);
  }
  http::ServerOptions Options() const override {
    http::ServerOptions options;
    options.body_memory = 1 << 20;
    options.large_body = 256 << 10;
    return options;
  }

  // A "subscribe" of `{ __typename }` with `bytes` of padding in a variable,
  // as its head and the last few bytes.
  static std::pair<std::string, std::string> Subscribe(const std::string& id,
                                                       size_t bytes) {
    return {R"({"type":"subscribe","id":")" + id +
                R"(","payload":{"query":"{ __typename }","variables":)"
                R"({"pad":")" +
                std::string(bytes, 'x'),
            R"("}}})"};
  }

  // A client whose message of 600 KiB stays unfinished: the server's buffer
  // for it takes 1 MiB, all of the budget but 16 KiB.
  std::unique_ptr<beast::websocket::stream<tcp::socket>> Hold(
      std::string& tail) {
    auto ws = Connect();
    auto [head, rest] = Subscribe("a", 600 << 10);
    tail = rest;
    ws->text(true);
    ws->write_some(false, asio::buffer(head));
    // Read by the server before anything else is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return ws;
  }

  static std::string Answer(const std::string& id) {
    return R"({"type":"next","id":")" + id +
           R"(","payload":{"data":{"__typename":"Query"}}})";
  }
};

TEST_F(WebSocketRoomTest, AMessageWaitsForRoomUntilAnotherGivesItBack) {
  // Each way a message being read gives its room back.
  using Stream = beast::websocket::stream<tcp::socket>;
  const std::function<void(Stream&, const std::string& tail)> give_back[] = {
      [](Stream& ws, const std::string& tail) {
        ws.write_some(true, asio::buffer(tail));
        EXPECT_EQ(Read(ws), Answer("a"));
        EXPECT_EQ(Read(ws), R"({"type":"complete","id":"a"})");
      },
      [](Stream& ws, const std::string&) { ws.next_layer().close(); },
  };
  for (const auto& give : give_back) {
    std::string tail;
    auto holder = Hold(tail);

    // 40 KiB takes a buffer of 64 KiB: more than is left.
    auto waiting = Connect();
    const auto [head, rest] = Subscribe("b", 40 << 10);
    waiting->write(asio::buffer(head + rest));
    // Small messages need no room.
    auto small = Connect();
    small->write(asio::buffer(std::string(R"({"type":"ping"})")));
    EXPECT_EQ(Read(*small), R"({"type":"pong"})");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(waiting->next_layer().available(), 0u) << "answered without room";

    give(*holder, tail);
    EXPECT_EQ(Read(*waiting), Answer("b"));
    EXPECT_EQ(Read(*waiting), R"({"type":"complete","id":"b"})");
  }
}

class WebSocketShortRoomTest : public WebSocketRoomTest {
 protected:
  std::chrono::milliseconds RoomTimeout() const override {
    return std::chrono::milliseconds(300);
  }
};

TEST_F(WebSocketShortRoomTest, AMessageThatFindsNoRoomInTimeEndsItsConnection) {
  std::string tail;
  auto holder = Hold(tail);

  auto waiting = Connect();
  const auto [head, rest] = Subscribe("b", 40 << 10);
  waiting->write(asio::buffer(head + rest));
  beast::flat_buffer buffer;
  beast::error_code ec;
  waiting->read(buffer, ec);
  EXPECT_EQ(ec, beast::websocket::error::closed) << ec.message();
  EXPECT_EQ(waiting->reason().code,
            beast::websocket::close_code::try_again_later);

  // The message that held the room is still read and answered.
  holder->write_some(true, asio::buffer(tail));
  EXPECT_EQ(Read(*holder), Answer("a"));
}

}  // namespace
}  // namespace server::websocket
