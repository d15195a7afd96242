#include "http/file_body.h"

#include <boost/beast/http/error.hpp>

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace http {
namespace {

class DiskWaitCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "http.file_body"; }
  std::string message(int) const override {
    return "the next chunk waits for the disk";
  }
};

// How a failed `ReadExactly` fails a write.
boost::beast::error_code ReadFailure() {
  if (errno == 0) return boost::beast::http::error::short_read;
  return {errno, boost::system::generic_category()};
}

}  // namespace

boost::beast::error_code FileBody::WaitsForDisk() {
  static const DiskWaitCategory category;
  return {1, category};
}

bool ReadExactly(int fd, std::uint64_t offset, std::size_t length, char* out,
                 bool cached_only) {
  std::size_t done = 0;
  while (done < length) {
    iovec target{out + done, length - done};
    const ssize_t got =
        ::preadv2(fd, &target, 1, static_cast<off_t>(offset + done),
                  cached_only ? RWF_NOWAIT : 0);
    if (got < 0 && errno == EINTR) continue;
    // A file system that cannot read without waiting says so its own way.
    if (got < 0 && cached_only && errno == EOPNOTSUPP) errno = EAGAIN;
    if (got == 0) errno = 0;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

void FileBody::value_type::AppendText(std::string text) {
  if (text.empty()) return;
  size_ += text.size();
  pieces_.push_back({std::move(text), 0, 0, false});
}

void FileBody::value_type::AppendRange(std::uint64_t offset,
                                       std::uint64_t length) {
  if (length == 0) return;
  size_ += length;
  pieces_.push_back({{}, offset, length, true});
}

bool FileBody::value_type::ReadAll(std::string& out, bool cached_only) const {
  out.reserve(out.size() + size_);
  for (const Piece& piece : pieces_) {
    if (!piece.from_file) {
      out += piece.text;
      continue;
    }
    const std::size_t start = out.size();
    out.resize(start + piece.length);
    if (!ReadExactly(file_.native_handle(), piece.offset, piece.length,
                     out.data() + start, cached_only)) {
      return false;
    }
  }
  return true;
}

void FileBody::writer::init(boost::beast::error_code& ec) {
  ec = {};
  // The serializer calls init again when the first chunk waited for the
  // disk; the chunk read meanwhile stays.
  if (chunk_) return;
  const bool reads_file = std::any_of(
      body_.pieces_.begin(), body_.pieces_.end(),
      [](const value_type::Piece& piece) { return piece.from_file; });
  if (reads_file) chunk_.reset(new char[kChunkSize]);
}

std::size_t FileBody::writer::NextChunkLength() const {
  const value_type::Piece& piece = body_.pieces_[piece_];
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(kChunkSize, piece.length - done_));
}

auto FileBody::writer::get(boost::beast::error_code& ec)
    -> boost::optional<std::pair<const_buffers_type, bool>> {
  ec = {};
  if (piece_ >= body_.pieces_.size()) return boost::none;
  const value_type::Piece& piece = body_.pieces_[piece_];
  if (!piece.from_file) {
    ++piece_;
    return std::make_pair(
        boost::asio::const_buffer(piece.text.data(), piece.text.size()),
        piece_ < body_.pieces_.size());
  }

  const std::size_t want = NextChunkLength();
  if (chunk_waited_) {
    chunk_waited_ = false;
    if (waited_failure_) {
      ec = waited_failure_;
      return boost::none;
    }
  } else {
    const bool has_pool = body_.disk_pool_ != nullptr;
    if (!ReadExactly(body_.file_.native_handle(), piece.offset + done_, want,
                     chunk_.get(), /*cached_only=*/has_pool)) {
      ec = has_pool && errno == EAGAIN ? WaitsForDisk() : ReadFailure();
      return boost::none;
    }
  }
  done_ += want;
  if (done_ == piece.length) {
    ++piece_;
    done_ = 0;
  }
  return std::make_pair(boost::asio::const_buffer(chunk_.get(), want),
                        piece_ < body_.pieces_.size());
}

void FileBody::writer::ReadWaitingChunk() {
  const value_type::Piece& piece = body_.pieces_[piece_];
  waited_failure_ = {};
  if (!ReadExactly(body_.file_.native_handle(), piece.offset + done_,
                   NextChunkLength(), chunk_.get())) {
    waited_failure_ = ReadFailure();
  }
  chunk_waited_ = true;
}

}  // namespace http
