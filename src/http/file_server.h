// Serving one file as a client of an RFC 9110 server sees it: conditional
// requests, byte ranges, and the answers for files that cannot be opened.
//
// For a request and a file:
// - A request path (decoded) ending in "/index.html" is redirected, 301, to
//   "./" with the request's query kept; no file is read. A query too long
//   for the Location field (`kMaxFieldLength`) gets 414 "414 URI Too Long"
//   instead.
// - A file that cannot be opened: 404 "404 page not found", 403 "403
//   Forbidden" when permission is refused, 500 "500 Internal Server Error"
//   otherwise; text bodies with a line feed and "X-Content-Type-Options:
//   nosniff". Only regular files are served: a folder (never listed), a
//   FIFO, a device or a socket is not found.
// - Otherwise "Last-Modified", then the preconditions in the RFC's order:
//   If-Match (412 unless it lists "*"), else If-Unmodified-Since (412 when
//   modified after it); If-None-Match (304 when it lists "*", 412 for
//   methods other than GET and HEAD; when present If-Modified-Since is not
//   consulted), else If-Modified-Since for GET and HEAD (304 when not
//   modified after it). No entity tag is ever sent, so no listed tag
//   matches. Dates compare in whole seconds; an invalid date is ignored.
// - Then the answer, with "Content-Type" (by extension, else sniffed from
//   the first 512 bytes, see http/mime.h), "Accept-Ranges: bytes" and
//   "Content-Length": 200 with the whole file, or for a GET with a "Range"
//   of unit "bytes" (any case) whose If-Range, if given, is the exact
//   Last-Modified date (an entity tag never matches): 206 with
//   "Content-Range" for one satisfiable range, 206 "multipart/byteranges"
//   with a random boundary for several, 416 with "Content-Range: bytes
//   */SIZE" when none can be satisfied or the range set is malformed.
//   Ranges past the end are dropped or cut at the end. Ranges that overlap
//   or touch are merged into one, which stands where the first asked of
//   them stood; the others keep the order asked. As the RFC allows, the
//   Range is ignored and the whole file sent when the ranges' lengths add
//   up to more than the file, when more than `kMaxRanges` are left after
//   merging, or when the multipart answer would be larger than the file.
//   A Range of another unit, or one that lists no range at all, is ignored.
// - HEAD gets the same header as GET, without a body.
//
// Bodies up to `kInMemoryLimit` bytes are read while the answer is made,
// so a file that fails to read is noticed before anything is sent; larger
// ones are streamed from the file as they are written (http/file_body.h).
//
// Thread safety: the functions keep no state. With `DiskWait::kAllowed`
// they block on the disk: call them from a thread that may wait. With
// `DiskWait::kCachedOnly` they do only what the kernel can do from its
// caches (path lookups in the dentry cache, reads of cached pages) and
// report `kWouldBlock` otherwise, so that an I/O thread can answer what is
// cached at once and hand the rest to a thread that may wait.
#ifndef ABSENSI_HTTP_FILE_SERVER_H_
#define ABSENSI_HTTP_FILE_SERVER_H_

#include <boost/beast/core/file_posix.hpp>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/handler.h"
#include "http/request.h"
#include "util/result.h"

namespace http {

inline constexpr std::uint64_t kInMemoryLimit = 256 * 1024;
// The most ranges one answer serves; a request for more gets the whole
// file.
inline constexpr std::size_t kMaxRanges = 100;

enum class DiskWait { kAllowed, kCachedOnly };

enum class OpenFailure { kNotFound, kForbidden, kOther, kWouldBlock };

// A regular file open for reading, with its size and modification time
// (whole seconds) as they were when it was opened.
struct OpenedFile {
  boost::beast::file_posix file;
  std::uint64_t size = 0;
  std::time_t modified = 0;
};

// Opens `path` for serving. It is opened without blocking (a FIFO without a
// writer or a device never stalls the thread) and without becoming a
// controlling terminal, then given up unless it is a regular file. A path
// holding a NUL byte names no file.
util::Result<OpenedFile, OpenFailure> OpenForServing(
    const std::string& path, DiskWait wait = DiskWait::kAllowed);

// An answer held in memory, or one streamed from the file.
using FileAnswer = std::variant<Response, FileResponse>;

// The answer to `request` for the file at `path`, by the rules above;
// nullopt only for `kCachedOnly` when the disk would be needed.
std::optional<FileAnswer> ServeFile(const Request& request,
                                    const std::string& path,
                                    DiskWait wait = DiskWait::kAllowed);

enum class ServeFailure { kUnreadable, kWouldBlock };

// The answer for a file the caller opened itself; `name` gives the
// extension. `kUnreadable` when the file could not be read, before anything
// is answered (the caller may then serve something else).
util::Result<FileAnswer, ServeFailure> ServeOpenedFile(
    const Request& request, std::string_view name, OpenedFile file,
    DiskWait wait = DiskWait::kAllowed);

// Whether `path` holds an element "..", elements being separated by "/" or
// by a backslash.
bool ContainsDotDot(std::string_view path);

// The steps of the rules above, for tests.

enum class Precondition { kProceed, kNotModified, kFailed };
Precondition EvaluatePreconditions(const Message& request,
                                   std::time_t modified);

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};
struct RangeSelection {
  enum class Kind { kWhole, kPartial, kUnsatisfiable };
  Kind kind = Kind::kWhole;
  std::vector<ByteRange> ranges;  // for kPartial, merged, as answered
};
// What the request's Range and If-Range select of a file of `size` bytes
// modified at `modified`.
RangeSelection SelectRanges(const Message& request, std::time_t modified,
                            std::uint64_t size);

}  // namespace http

#endif  // ABSENSI_HTTP_FILE_SERVER_H_
