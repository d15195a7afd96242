// Reading multipart/form-data bodies (RFC 7578, RFC 2046), and keeping the
// file parts for as long as a request needs them.
//
// The whole body is already in memory when a handler runs, so the reader
// works on a view of it and copies nothing: `MultipartReader` walks the parts
// in order, each with the fields of its header and a view of its body.
// Failures are told apart by where they happen, since a form's users answer
// them differently: a part whose header cannot be read fails `NextPart`; a
// part whose body stops before the next delimiter (a body cut short) comes
// back with its header and a failed `body`.
//
// Line breaks are CRLF as the standards say; a body whose first delimiter
// line ends in a bare LF is read with LF line breaks throughout. The preamble
// before the first delimiter and the epilogue after the closing one are
// ignored.
//
// `MultipartFile` keeps one file part: a view of the body held in memory, or
// a copy in a file of its own in the system's temporary folder (TMPDIR, else
// /tmp) that its destructor removes, so that whatever path a request takes,
// nothing is left behind when it ends.
//
// Thread safety: a reader belongs to one thread; files are values owned by
// one request at a time.
#ifndef ABSENSI_HTTP_MULTIPART_H_
#define ABSENSI_HTTP_MULTIPART_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace http {

// The boundary parameter of a Content-Type value whose media type is
// multipart (as "multipart/form-data; boundary=xyz"); an error when the value
// cannot be parsed, is no multipart type or names no boundary.
util::Result<std::string> MultipartBoundary(std::string_view content_type);

struct MultipartPart {
  // The "name" and "filename" parameters of a "form-data" Content-Disposition;
  // empty when the part has no such field or it cannot be parsed.
  std::string form_name;
  std::string file_name;
  // The part's own Content-Type field as sent; empty when absent.
  std::string content_type;
  // The part's body, a view of the reader's input; an error when the input
  // ends before the delimiter that closes the part.
  util::Result<std::string_view> body = std::string_view();
};

class MultipartReader {
 public:
  // `input` must outlive the reader and every part it returns.
  MultipartReader(std::string_view input, std::string_view boundary);

  // The next part: nothing once the closing delimiter is reached; an error
  // when no delimiter or no readable part header comes next (after a part
  // whose body was cut short, too).
  util::Result<std::optional<MultipartPart>> NextPart();

 private:
  // Finds the next delimiter line at or after `from` and returns the offset
  // where it starts (its leading line break included), or npos.
  size_t FindDelimiter(size_t from, bool at_line_start) const;

  std::string_view input_;
  std::string dash_boundary_;  // "--" and the boundary
  std::string line_break_;     // settled at the first delimiter
  size_t position_ = 0;        // where the next delimiter is searched from
  bool started_ = false;
  bool finished_ = false;
};

// A file part kept until the object is destroyed; move-only.
class MultipartFile {
 public:
  // Keeps a view of `contents`, which must outlive the object.
  static MultipartFile InMemory(std::string_view contents);
  // Writes `contents` to a new temporary file; the error says what failed.
  static util::Result<MultipartFile> InTemporaryFile(std::string_view contents);

  MultipartFile(MultipartFile&& other) noexcept;
  MultipartFile& operator=(MultipartFile&& other) noexcept;
  MultipartFile(const MultipartFile&) = delete;
  MultipartFile& operator=(const MultipartFile&) = delete;
  // Removes the temporary file, if there is one.
  ~MultipartFile();

  size_t size() const { return size_; }
  // The temporary file; empty for a file held in memory.
  const std::string& path() const { return path_; }
  // The contents of a file held in memory; empty for one on disk.
  std::string_view memory() const { return memory_; }

 private:
  MultipartFile() = default;
  void Remove();

  size_t size_ = 0;
  std::string path_;
  std::string_view memory_;
};

}  // namespace http

#endif  // ABSENSI_HTTP_MULTIPART_H_
