// A response body that is streamed from an open file while it is written:
// literal texts and byte ranges of the file, in order. One range is a whole
// file or a single "206" range; texts between ranges make a
// "multipart/byteranges" body. Nothing of the file is held in memory beyond
// one chunk per answer being written.
//
// The file is read in chunks of `kChunkSize`. A body given a disk pool
// never waits for the disk on the thread that writes it: each chunk is read
// there only when the page cache holds it; otherwise `writer::get` fails
// with `FileBody::WaitsForDisk()`, the writing session has the pool run
// `writer::ReadWaitingChunk`, and writes on with the same serializer, whose
// `get` then hands out that chunk. A body without a pool is read on the
// writing thread, which must then be free to wait. A file that ends before
// a range does fails the write with `boost::beast::http::error::short_read`,
// and the connection closes: the header has gone out by then, so there is
// no other way to tell the client.
//
// Thread safety: a body belongs to one message, a writer to one
// serializer; neither is shared. `ReadWaitingChunk` runs on the pool while
// the write is paused, so the writer is never used by two threads at once.
#ifndef ABSENSI_HTTP_FILE_BODY_H_
#define ABSENSI_HTTP_FILE_BODY_H_

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/file_posix.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/worker_pool.h"

namespace http {

// Reads exactly `length` bytes of the file `fd` at `offset` into `out`;
// false when the file fails (errno says why) or ends first (errno 0).
// With `cached_only`, only pages already in the page cache are read; the
// read fails with errno EAGAIN when any other would have to wait for the
// disk.
bool ReadExactly(int fd, std::uint64_t offset, std::size_t length, char* out,
                 bool cached_only = false);

struct FileBody {
  static constexpr std::size_t kChunkSize = 64 * 1024;

  // What `writer::get` reports when its chunk would wait for the disk; the
  // serializer keeps its place, so the write can go on once the chunk is in.
  static boost::beast::error_code WaitsForDisk();

  class value_type {
   public:
    // The file the ranges are read from.
    void SetFile(boost::beast::file_posix file) { file_ = std::move(file); }
    void AppendText(std::string text);
    void AppendRange(std::uint64_t offset, std::uint64_t length);
    // Where chunks that are not cached are read while the body is written;
    // it must outlive the write. The pool comes with the answer because the
    // handler that chose to stream the file already has one for its disk
    // work; the server and its sessions need none of their own.
    void SetDiskPool(util::WorkerPool* pool) { disk_pool_ = pool; }
    util::WorkerPool* disk_pool() const { return disk_pool_; }

    // The body's length in bytes.
    std::uint64_t size() const { return size_; }

    // Appends the whole body to `out`, for an answer sent from memory;
    // false when the file fails or ends before a range does (see
    // `ReadExactly`, also for `cached_only`).
    bool ReadAll(std::string& out, bool cached_only = false) const;

   private:
    friend struct FileBody;
    struct Piece {
      std::string text;  // when not a range
      std::uint64_t offset = 0;
      std::uint64_t length = 0;
      bool from_file = false;
    };
    boost::beast::file_posix file_;
    std::vector<Piece> pieces_;
    std::uint64_t size_ = 0;
    util::WorkerPool* disk_pool_ = nullptr;
  };

  static std::uint64_t size(const value_type& body) { return body.size(); }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(boost::beast::http::header<isRequest, Fields>&,
           const value_type& body)
        : body_(body) {}

    void init(boost::beast::error_code& ec);
    boost::optional<std::pair<const_buffers_type, bool>> get(
        boost::beast::error_code& ec);

    // After `get` failed with `WaitsForDisk()`: reads the chunk it wanted,
    // waiting for the disk, for the next `get` to hand out (or to fail with
    // the read's failure).
    void ReadWaitingChunk();

   private:
    // The length of the next chunk of the current range.
    std::size_t NextChunkLength() const;

    const value_type& body_;
    std::size_t piece_ = 0;
    std::uint64_t done_ = 0;  // bytes of the current range already read
    std::unique_ptr<char[]> chunk_;
    // Whether `chunk_` holds the next chunk, read by `ReadWaitingChunk`,
    // and how that read failed, if it did.
    bool chunk_waited_ = false;
    boost::beast::error_code waited_failure_;
  };
};

}  // namespace http

#endif  // ABSENSI_HTTP_FILE_BODY_H_
