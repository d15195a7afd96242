// A TCP stream that can hold back what is written to it: the WebSocket
// session corks it while it writes a message that another one follows at
// once (a result, then its "complete"), and both leave in one write(2),
// so that the peer is woken once for them. Reads pass straight through,
// once the bytes given back with `Unread` (those that came with the opening
// handshake) have been read.
//
// Held bytes go out with the first write after the cork is lifted, or
// before the connection is torn down; writes keep their order. The stream
// notes when the socket last took bytes, so that a peer that stopped
// reading can be told from a slow one.
//
// Thread safety: as the stream it wraps, one handler at a time.
#ifndef ABSENSI_SERVER_GRAPHQL_WEBSOCKET_CORKED_STREAM_H_
#define ABSENSI_SERVER_GRAPHQL_WEBSOCKET_CORKED_STREAM_H_

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>

namespace server::websocket {

class CorkedStream {
 public:
  using next_layer_type = boost::beast::tcp_stream;
  using executor_type = next_layer_type::executor_type;

  explicit CorkedStream(next_layer_type stream) : next_(std::move(stream)) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }

  // While corked, writes are held back and complete at once.
  void set_corked(bool corked) { corked_ = corked; }

  // When a write last handed bytes to the socket; the epoch before any.
  std::chrono::steady_clock::time_point last_sent() const { return last_sent_; }

  // Bytes that the next reads return before any from the socket.
  void Unread(std::string bytes) { unread_ = std::move(bytes); }

  template <class MutableBuffers, class ReadHandler>
  auto async_read_some(const MutableBuffers& buffers, ReadHandler&& handler) {
    return boost::asio::async_initiate<
        ReadHandler, void(boost::beast::error_code, std::size_t)>(
        [this, &buffers](auto&& completion) {
          this->StartRead(buffers, std::move(completion));
        },
        handler);
  }

  template <class ConstBuffers, class WriteHandler>
  auto async_write_some(const ConstBuffers& buffers, WriteHandler&& handler) {
    return boost::asio::async_initiate<
        WriteHandler, void(boost::beast::error_code, std::size_t)>(
        [this, &buffers](auto&& completion) {
          this->StartWrite(buffers, std::move(completion));
        },
        handler);
  }

  // Writes what is held back, then tears the connection down.
  friend void teardown(boost::beast::role_type role, CorkedStream& stream,
                       boost::beast::error_code& ec) {
    if (!stream.held_.empty()) {
      boost::asio::write(stream.next_, boost::asio::buffer(stream.held_), ec);
      stream.held_.clear();
    }
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_, ec);
  }

  template <class TeardownHandler>
  friend void async_teardown(boost::beast::role_type role, CorkedStream& stream,
                             TeardownHandler&& handler) {
    using boost::beast::websocket::async_teardown;
    if (stream.held_.empty()) {
      async_teardown(role, stream.next_,
                     std::forward<TeardownHandler>(handler));
      return;
    }
    boost::asio::async_write(
        stream.next_, boost::asio::buffer(stream.held_),
        [&stream, role, handler = std::forward<TeardownHandler>(handler)](
            boost::beast::error_code, std::size_t) mutable {
          stream.held_.clear();
          async_teardown(role, stream.next_, std::move(handler));
        });
  }

 private:
  template <class MutableBuffers, class Completion>
  void StartRead(const MutableBuffers& buffers, Completion completion) {
    if (unread_.empty()) {
      next_.async_read_some(buffers, std::move(completion));
      return;
    }
    const std::size_t size =
        boost::asio::buffer_copy(buffers, boost::asio::buffer(unread_));
    unread_.erase(0, size);
    boost::asio::post(
        next_.get_executor(),
        boost::beast::bind_front_handler(std::move(completion),
                                         boost::beast::error_code(), size));
  }

  template <class ConstBuffers, class Completion>
  void StartWrite(const ConstBuffers& buffers, Completion completion) {
    const std::size_t size = boost::asio::buffer_size(buffers);
    if (!corked_ && held_.empty()) {
      next_.async_write_some(
          buffers, [this, completion = std::move(completion)](
                       boost::beast::error_code ec, std::size_t n) mutable {
            if (n > 0) last_sent_ = std::chrono::steady_clock::now();
            std::move(completion)(ec, n);
          });
      return;
    }
    for (auto buffer : boost::beast::buffers_range_ref(buffers)) {
      held_.append(static_cast<const char*>(buffer.data()), buffer.size());
    }
    if (corked_) {
      boost::asio::post(
          next_.get_executor(),
          boost::beast::bind_front_handler(std::move(completion),
                                           boost::beast::error_code(), size));
      return;
    }
    boost::asio::async_write(
        next_, boost::asio::buffer(held_),
        [this](boost::beast::error_code ec, std::size_t sent) {
          if (sent > 0) last_sent_ = std::chrono::steady_clock::now();
          return boost::asio::transfer_all()(ec, sent);
        },
        [this, size, completion = std::move(completion)](
            boost::beast::error_code ec, std::size_t) mutable {
          held_.clear();
          std::move(completion)(ec, ec ? 0 : size);
        });
  }

  next_layer_type next_;
  std::string unread_;
  std::string held_;
  bool corked_ = false;
  std::chrono::steady_clock::time_point last_sent_;
};

}  // namespace server::websocket

#endif  // ABSENSI_SERVER_GRAPHQL_WEBSOCKET_CORKED_STREAM_H_
