// A view of a stream that reports every read and write that moved bytes.
//
// Beast's composed reads and writes (a header, a body, a whole answer) run
// over it unchanged, while its owner learns of each step: enough to push a
// time limit back on progress (see deadline.h) without a timer per read.
// The completion handlers keep the executor and allocator they had.
//
// Thread safety: as the stream it wraps; `on_progress` runs where each
// operation completes.
#ifndef ABSENSI_HTTP_PROGRESS_STREAM_H_
#define ABSENSI_HTTP_PROGRESS_STREAM_H_

#include <boost/asio/associator.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <utility>

namespace http {

namespace progress_stream_detail {

template <class Handler, class OnProgress>
struct Noting {
  Handler handler;
  OnProgress* on_progress;

  void operator()(boost::system::error_code ec, std::size_t bytes) {
    if (bytes > 0) (*on_progress)();
    std::move(handler)(ec, bytes);
  }
};

}  // namespace progress_stream_detail

// `OnProgress` is callable with no arguments.
template <class Stream, class OnProgress>
class ProgressStream {
 public:
  using executor_type = typename Stream::executor_type;

  ProgressStream(Stream& next, OnProgress on_progress)
      : next_(next), on_progress_(std::move(on_progress)) {}
  ProgressStream(const ProgressStream&) = delete;
  ProgressStream& operator=(const ProgressStream&) = delete;

  executor_type get_executor() { return next_.get_executor(); }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    next_.async_read_some(buffers, Wrap(std::forward<Handler>(handler)));
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    next_.async_write_some(buffers, Wrap(std::forward<Handler>(handler)));
  }

 private:
  template <class Handler>
  auto Wrap(Handler&& handler) {
    return progress_stream_detail::Noting<std::decay_t<Handler>, OnProgress>{
        std::forward<Handler>(handler), &on_progress_};
  }

  Stream& next_;
  OnProgress on_progress_;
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
