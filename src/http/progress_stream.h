// A view of a stream that reports every read and write that moved bytes,
// and that can stop what runs over it.
//
// Beast's composed reads and writes (a header, a body, a whole answer) run
// over it unchanged, while its owner learns of each step: enough to push a
// time limit back on progress (see deadline.h) without a timer per read.
// When the limit runs out, `Stop` ends the composed operation under way with
// `operation_aborted`, whether its step is pending, has just completed or
// is yet to start: cancelling the socket alone would miss the last two. The
// completion handlers keep the executor and allocator they had.
//
// Thread safety: as the stream it wraps; `on_progress` runs where each
// operation completes.
#ifndef ABSENSI_HTTP_PROGRESS_STREAM_H_
#define ABSENSI_HTTP_PROGRESS_STREAM_H_

#include <boost/asio/append.hpp>
#include <boost/asio/associator.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <type_traits>
#include <utility>

namespace http {

namespace progress_stream_detail {

template <class Handler, class OnProgress>
struct Noting {
  Handler handler;
  OnProgress* on_progress;
  const bool* stopped;

  void operator()(boost::system::error_code ec, std::size_t bytes) {
    if (bytes > 0) (*on_progress)();
    if (*stopped) ec = boost::asio::error::operation_aborted;
    std::move(handler)(ec, bytes);
  }
};

}  // namespace progress_stream_detail

// `Stream` has `cancel()`; `OnProgress` is callable with no arguments.
template <class Stream, class OnProgress>
class ProgressStream {
 public:
  using executor_type = typename Stream::executor_type;

  ProgressStream(Stream& next, OnProgress on_progress)
      : next_(next), on_progress_(std::move(on_progress)) {}
  ProgressStream(const ProgressStream&) = delete;
  ProgressStream& operator=(const ProgressStream&) = delete;

  executor_type get_executor() { return next_.get_executor(); }

  // Every operation completes with `operation_aborted` until `Resume`.
  void Stop() {
    stopped_ = true;
    next_.cancel();
  }
  void Resume() { stopped_ = false; }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    if (stopped_) return Abort(std::forward<Handler>(handler));
    next_.async_read_some(buffers, Wrap(std::forward<Handler>(handler)));
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    if (stopped_) return Abort(std::forward<Handler>(handler));
    next_.async_write_some(buffers, Wrap(std::forward<Handler>(handler)));
  }

 private:
  template <class Handler>
  auto Wrap(Handler&& handler) {
    return progress_stream_detail::Noting<std::decay_t<Handler>, OnProgress>{
        std::forward<Handler>(handler), &on_progress_, &stopped_};
  }

  template <class Handler>
  void Abort(Handler&& handler) {
    boost::asio::post(
        next_.get_executor(),
        boost::asio::append(
            std::forward<Handler>(handler),
            boost::system::error_code(boost::asio::error::operation_aborted),
            std::size_t{0}));
  }

  Stream& next_;
  OnProgress on_progress_;
  bool stopped_ = false;
};

}  // namespace http

// The wrapped handler's associated executor, allocator and cancellation
// slot are the inner handler's.
template <template <class, class> class Associator, class Handler,
          class OnProgress, class DefaultCandidate>
struct boost::asio::associator<
    Associator, http::progress_stream_detail::Noting<Handler, OnProgress>,
    DefaultCandidate> : Associator<Handler, DefaultCandidate> {
  using Noting = http::progress_stream_detail::Noting<Handler, OnProgress>;

  static typename Associator<Handler, DefaultCandidate>::type get(
      const Noting& h) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.handler);
  }

  static auto get(const Noting& h, const DefaultCandidate& c) noexcept
      -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler, c)) {
    return Associator<Handler, DefaultCandidate>::get(h.handler, c);
  }
};

#endif  // ABSENSI_HTTP_PROGRESS_STREAM_H_
