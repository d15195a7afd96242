#include "server/graphql/websocket/session.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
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
    runner_ = std::make_unique<OperationRunner>(executable_->engine(), workers_,
                                                database_workers_);
    SessionLimits limits;
    limits.send_timeout = kSendTimeout;
    transport_ = std::make_unique<WebSocketTransport>(*runner_, limits);
    http::ServerOptions options;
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

}  // namespace
}  // namespace server::websocket
