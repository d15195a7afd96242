#include "http/file_body.h"

#include <boost/beast/http/error.hpp>

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace http {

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
  const bool reads_file = std::any_of(
      body_.pieces_.begin(), body_.pieces_.end(),
      [](const value_type::Piece& piece) { return piece.from_file; });
  if (reads_file) chunk_.reset(new char[kChunkSize]);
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

  const std::size_t want = static_cast<std::size_t>(
      std::min<std::uint64_t>(kChunkSize, piece.length - done_));
  if (!ReadExactly(body_.file_.native_handle(), piece.offset + done_, want,
                   chunk_.get())) {
    if (errno != 0) {
      ec.assign(errno, boost::system::generic_category());
    } else {
      ec = boost::beast::http::error::short_read;
    }
    return boost::none;
  }
  done_ += want;
  if (done_ == piece.length) {
    ++piece_;
    done_ = 0;
  }
  return std::make_pair(boost::asio::const_buffer(chunk_.get(), want),
                        piece_ < body_.pieces_.size());
}

}  // namespace http
