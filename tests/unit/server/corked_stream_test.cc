#include "server/graphql/websocket/corked_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>

#include <optional>
#include <string>
#include <thread>

namespace server::websocket {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A corked stream on one end of a loopback connection, a plain socket on
// the other.
class CorkedStreamTest : public ::testing::Test {
 protected:
  CorkedStreamTest() : peer_(context_) {
    tcp::acceptor acceptor(context_, {asio::ip::make_address("127.0.0.1"), 0});
    peer_.connect(acceptor.local_endpoint());
    stream_.emplace(boost::beast::tcp_stream(acceptor.accept()));
  }

  // Writes `text` through the corked stream; returns the bytes reported.
  size_t Write(const std::string& text) {
    size_t written = 0;
    stream_->async_write_some(asio::buffer(text),
                              [&](boost::beast::error_code ec, size_t n) {
                                EXPECT_FALSE(ec) << ec.message();
                                written = n;
                              });
    context_.restart();
    context_.run();
    return written;
  }

  // What has reached the peer so far, without waiting.
  std::string Arrived() {
    std::string out;
    char buffer[256];
    for (;;) {
      ssize_t n =
          ::recv(peer_.native_handle(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) return out;
      out.append(buffer, static_cast<size_t>(n));
    }
  }

  asio::io_context context_;
  tcp::socket peer_;
  std::optional<CorkedStream> stream_;
};

TEST_F(CorkedStreamTest, HeldWritesLeaveWithTheNextOneInOrder) {
  EXPECT_EQ(Write("plain "), 6u);
  stream_->set_corked(true);
  EXPECT_EQ(Write("first "), 6u);
  EXPECT_EQ(Write("second "), 7u);
  // Wait a little: held bytes must not trickle out.
  ::usleep(20000);
  EXPECT_EQ(Arrived(), "plain ");
  stream_->set_corked(false);
  EXPECT_EQ(Write("third"), 5u);
  std::string seen;
  seen.resize(18);
  asio::read(peer_, asio::buffer(seen));
  EXPECT_EQ(seen, "first second third");
}

TEST_F(CorkedStreamTest, TeardownWritesWhatIsHeldFirst) {
  stream_->set_corked(true);
  Write("last words");
  // The server's side of the teardown waits for the peer to close.
  boost::beast::error_code ec;
  std::thread closing(
      [&] { teardown(boost::beast::role_type::server, *stream_, ec); });
  std::string seen;
  boost::system::error_code read_ec;
  char buffer[64];
  while (!read_ec) {
    size_t n = peer_.read_some(asio::buffer(buffer), read_ec);
    seen.append(buffer, n);
  }
  peer_.close();
  closing.join();
  EXPECT_EQ(read_ec, asio::error::eof);
  EXPECT_EQ(seen, "last words");
  EXPECT_FALSE(ec) << ec.message();
}

}  // namespace
}  // namespace server::websocket
