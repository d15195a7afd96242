#include "http/file_server.h"

#include <fmt/format.h>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <numeric>
#include <random>

#include "http/http_date.h"
#include "http/mime.h"
#include "util/ascii.h"

namespace http {
namespace {

namespace beast_http = boost::beast::http;
using field = beast_http::field;

// Optional white space around a header value and its list elements.
std::string_view TrimOws(std::string_view text) {
  return util::AsciiTrim(text, " \t");
}

// Whether any line of the list field `name` has the member "*".
bool ListsStar(const Message& request, field name) {
  const auto [first, last] = request.equal_range(name);
  for (auto line = first; line != last; ++line) {
    std::string_view rest = line->value();
    while (true) {
      const auto comma = rest.find(',');
      if (TrimOws(rest.substr(0, comma)) == "*") return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

// The date of the first line of `name`; nullopt when absent or invalid.
std::optional<std::time_t> DateField(const Message& request, field name) {
  auto it = request.find(name);
  if (it == request.end()) return std::nullopt;
  return ParseHttpDate(TrimOws(it->value()));
}

bool IsGetOrHead(const Message& request) {
  return request.method() == beast_http::verb::get ||
         request.method() == beast_http::verb::head;
}

// A decimal number, saturating at the largest value; nullopt unless `text`
// is one or more digits.
std::optional<std::uint64_t> Digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

// Whether If-Range lets the Range apply: only an HTTP date equal to the
// file's Last-Modified does; an entity tag never matches, having none.
bool IfRangeHolds(std::string_view value, std::time_t modified) {
  value = TrimOws(value);
  if (value.starts_with('"') || value.starts_with("W/")) return false;
  auto date = ParseHttpDate(value);
  return date && *date == modified;
}

std::string RandomBoundary() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return fmt::format("{:016x}{:016x}", engine(), engine());
}

std::string ContentRange(const ByteRange& range, std::uint64_t size) {
  return fmt::format("bytes {}-{}/{}", range.first,
                     range.first + range.length - 1, size);
}

// A "multipart/byteranges" body of `ranges` of a file of `size` bytes.
FileBody::value_type MultipartBody(const std::vector<ByteRange>& ranges,
                                   std::string_view boundary,
                                   std::string_view content_type,
                                   std::uint64_t size) {
  FileBody::value_type body;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    body.AppendText(
        fmt::format("{}--{}\r\nContent-Type: {}\r\nContent-Range: {}\r\n\r\n",
                    i == 0 ? "" : "\r\n", boundary, content_type,
                    ContentRange(ranges[i], size)));
    body.AppendRange(ranges[i].first, ranges[i].length);
  }
  body.AppendText(fmt::format("\r\n--{}--\r\n", boundary));
  return body;
}

// Merges the ranges that overlap or touch. A merged range stands where the
// first asked of its members stood, so ranges that do not meet keep the
// order asked.
std::vector<ByteRange> Coalesce(const std::vector<ByteRange>& ranges) {
  std::vector<std::size_t> by_start(ranges.size());
  std::iota(by_start.begin(), by_start.end(), std::size_t{0});
  std::sort(by_start.begin(), by_start.end(),
            [&](std::size_t a, std::size_t b) {
              return ranges[a].first < ranges[b].first;
            });
  struct Merged {
    ByteRange range;
    std::size_t first_asked;
  };
  std::vector<Merged> merged;
  for (std::size_t index : by_start) {
    const ByteRange& range = ranges[index];
    if (!merged.empty()) {
      Merged& last = merged.back();
      const std::uint64_t end = last.range.first + last.range.length;
      if (range.first <= end) {
        last.range.length =
            std::max(end, range.first + range.length) - last.range.first;
        last.first_asked = std::min(last.first_asked, index);
        continue;
      }
    }
    merged.push_back({range, index});
  }
  std::sort(merged.begin(), merged.end(), [](const Merged& a, const Merged& b) {
    return a.first_asked < b.first_asked;
  });
  std::vector<ByteRange> out;
  out.reserve(merged.size());
  for (const Merged& m : merged) out.push_back(m.range);
  return out;
}

Response NotModified(std::string_view last_modified) {
  Response response = MakeResponse(beast_http::status::not_modified);
  response.set(field::last_modified, last_modified);
  return response;
}

Response OpenFailureAnswer(OpenFailure failure) {
  switch (failure) {
    case OpenFailure::kNotFound:
      return TextError(beast_http::status::not_found, "404 page not found");
    case OpenFailure::kForbidden:
      return TextError(beast_http::status::forbidden, "403 Forbidden");
    case OpenFailure::kOther:
    case OpenFailure::kWouldBlock:
      break;
  }
  return TextError(beast_http::status::internal_server_error,
                   "500 Internal Server Error");
}

// Why a read failed.
ServeFailure ReadFailure() {
  return errno == EAGAIN ? ServeFailure::kWouldBlock
                         : ServeFailure::kUnreadable;
}

// The content type by the name's extension, else by the first bytes.
util::Result<std::string, ServeFailure> ContentType(std::string_view name,
                                                    const OpenedFile& file,
                                                    DiskWait wait) {
  if (auto type = TypeByExtension(name); !type.empty()) {
    return std::string(type);
  }
  std::string head(std::min<std::uint64_t>(kSniffLength, file.size), '\0');
  if (!ReadExactly(file.file.native_handle(), 0, head.size(), head.data(),
                   wait == DiskWait::kCachedOnly)) {
    return ReadFailure();
  }
  return std::string(SniffContentType(head));
}

// open(2), or for `kCachedOnly` openat2(2) with RESOLVE_CACHED, which fails
// with EAGAIN where a path lookup would need the disk. A kernel or sandbox
// without openat2 makes every such open "would block", so the caller
// always takes the waiting path.
int OpenFile(const std::string& path, DiskWait wait) {
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (wait == DiskWait::kAllowed) return ::open(path.c_str(), kFlags);
  open_how how{};
  how.flags = kFlags;
  how.resolve = RESOLVE_CACHED;
  const long fd =
      ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd < 0 && (errno == ENOSYS || errno == EINVAL || errno == EPERM)) {
    errno = EAGAIN;
  }
  return static_cast<int>(fd);
}

std::optional<Response> IndexRedirect(const Request& request) {
  if (!request.path.ends_with("/index.html")) return std::nullopt;
  std::string location = "./";
  if (!request.raw_query.empty()) location += "?" + request.raw_query;
  if (location.size() > kMaxFieldLength) {
    // A Location that keeps so long a query cannot be written.
    return TextError(beast_http::status::uri_too_long, "414 URI Too Long");
  }
  Response response = MakeResponse(beast_http::status::moved_permanently);
  response.set(field::location, location);
  return response;
}

}  // namespace

util::Result<OpenedFile, OpenFailure> OpenForServing(const std::string& path,
                                                     DiskWait wait) {
  if (path.find('\0') != std::string::npos) return OpenFailure::kNotFound;
  const int fd = OpenFile(path, wait);
  if (fd < 0) {
    switch (errno) {
      case EAGAIN:
        return OpenFailure::kWouldBlock;
      case ENOENT:
      case ENOTDIR:
        return OpenFailure::kNotFound;
      case EACCES:
      case EPERM:
        return OpenFailure::kForbidden;
      default:
        return OpenFailure::kOther;
    }
  }
  OpenedFile opened;
  opened.file.native_handle(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return OpenFailure::kOther;
  if (!S_ISREG(info.st_mode)) return OpenFailure::kNotFound;
  opened.size = static_cast<std::uint64_t>(info.st_size);
  opened.modified = info.st_mtim.tv_sec;
  return opened;
}

std::optional<FileAnswer> ServeFile(const Request& request,
                                    const std::string& path, DiskWait wait) {
  if (auto redirect = IndexRedirect(request)) return std::move(*redirect);
  auto file = OpenForServing(path, wait);
  if (!file.ok()) {
    if (file.error() == OpenFailure::kWouldBlock) return std::nullopt;
    return OpenFailureAnswer(file.error());
  }
  auto answer = ServeOpenedFile(request, path, std::move(*file), wait);
  if (answer.ok()) return std::move(*answer);
  if (answer.error() == ServeFailure::kWouldBlock) return std::nullopt;
  return OpenFailureAnswer(OpenFailure::kOther);
}

util::Result<FileAnswer, ServeFailure> ServeOpenedFile(const Request& request,
                                                       std::string_view name,
                                                       OpenedFile file,
                                                       DiskWait wait) {
  if (auto redirect = IndexRedirect(request)) {
    return FileAnswer(std::move(*redirect));
  }
  const Message& message = request.message;
  const std::string last_modified = FormatHttpDate(file.modified);

  switch (EvaluatePreconditions(message, file.modified)) {
    case Precondition::kNotModified:
      return FileAnswer(NotModified(last_modified));
    case Precondition::kFailed: {
      Response failed = MakeResponse(beast_http::status::precondition_failed);
      failed.set(field::last_modified, last_modified);
      return FileAnswer(std::move(failed));
    }
    case Precondition::kProceed:
      break;
  }

  auto content_type = ContentType(name, file, wait);
  if (!content_type.ok()) return content_type.error();

  const RangeSelection selection =
      SelectRanges(message, file.modified, file.size);
  if (selection.kind == RangeSelection::Kind::kUnsatisfiable) {
    Response refused = TextError(beast_http::status::range_not_satisfiable,
                                 "416 Requested Range Not Satisfiable");
    refused.set(field::content_range, fmt::format("bytes */{}", file.size));
    refused.set(field::last_modified, last_modified);
    return FileAnswer(std::move(refused));
  }

  Response header = MakeResponse(beast_http::status::ok);
  header.set(field::last_modified, last_modified);
  header.set(field::accept_ranges, "bytes");
  FileBody::value_type body;
  const auto& ranges = selection.ranges;
  const bool partial = selection.kind == RangeSelection::Kind::kPartial;
  const std::string boundary = RandomBoundary();
  std::optional<FileBody::value_type> parts;
  if (partial && ranges.size() > 1) {
    parts = MultipartBody(ranges, boundary, *content_type, file.size);
    // The parts' own headers may outweigh the file; the whole file is then
    // the smaller answer.
    if (parts->size() > file.size) parts.reset();
  }
  if (parts) {
    header.result(beast_http::status::partial_content);
    header.set(field::content_type,
               "multipart/byteranges; boundary=" + boundary);
    body = std::move(*parts);
  } else if (partial && ranges.size() == 1) {
    header.result(beast_http::status::partial_content);
    header.set(field::content_type, *content_type);
    header.set(field::content_range, ContentRange(ranges.front(), file.size));
    body.AppendRange(ranges.front().first, ranges.front().length);
  } else {
    header.set(field::content_type, *content_type);
    body.AppendRange(0, file.size);
  }
  header.content_length(body.size());
  if (message.method() == beast_http::verb::head) {
    return FileAnswer(std::move(header));
  }
  body.SetFile(std::move(file.file));
  if (body.size() <= kInMemoryLimit) {
    if (!body.ReadAll(header.body(), wait == DiskWait::kCachedOnly)) {
      return ReadFailure();
    }
    return FileAnswer(std::move(header));
  }
  FileResponse streamed(std::move(header.base()), std::move(body));
  return FileAnswer(std::move(streamed));
}

bool ContainsDotDot(std::string_view path) {
  if (path.find("..") == std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

Precondition EvaluatePreconditions(const Message& request,
                                   std::time_t modified) {
  if (request.find(field::if_match) != request.end()) {
    if (!ListsStar(request, field::if_match)) return Precondition::kFailed;
  } else if (auto date = DateField(request, field::if_unmodified_since)) {
    if (modified > *date) return Precondition::kFailed;
  }
  if (request.find(field::if_none_match) != request.end()) {
    // "*" matches any current file; no listed tag can match.
    if (ListsStar(request, field::if_none_match)) {
      return IsGetOrHead(request) ? Precondition::kNotModified
                                  : Precondition::kFailed;
    }
  } else if (IsGetOrHead(request)) {
    if (auto date = DateField(request, field::if_modified_since)) {
      if (modified <= *date) return Precondition::kNotModified;
    }
  }
  return Precondition::kProceed;
}

RangeSelection SelectRanges(const Message& request, std::time_t modified,
                            std::uint64_t size) {
  using Kind = RangeSelection::Kind;
  RangeSelection whole;
  if (request.method() != beast_http::verb::get) return whole;
  auto range_field = request.find(field::range);
  if (range_field == request.end()) return whole;
  if (auto if_range = request.find(field::if_range);
      if_range != request.end() && !IfRangeHolds(if_range->value(), modified)) {
    return whole;
  }

  const std::string_view value = TrimOws(range_field->value());
  const auto equals = value.find('=');
  if (equals == std::string_view::npos ||
      !util::AsciiEqualsIgnoreCase(value.substr(0, equals), "bytes")) {
    return whole;  // a unit this server does not know
  }

  RangeSelection unsatisfiable{Kind::kUnsatisfiable, {}};
  RangeSelection partial{Kind::kPartial, {}};
  std::uint64_t total = 0;
  bool any_element = false;
  std::string_view rest = value.substr(equals + 1);
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view element = TrimOws(rest.substr(0, comma));
    if (!element.empty()) {
      any_element = true;
      const auto dash = element.find('-');
      if (dash == std::string_view::npos) return unsatisfiable;
      // Blanks around the numbers are tolerated, as clients send them.
      const std::string_view first_text = TrimOws(element.substr(0, dash));
      const std::string_view last_text = TrimOws(element.substr(dash + 1));
      ByteRange range;
      if (first_text.empty()) {
        // The last N bytes; the whole file when it is shorter.
        auto suffix = Digits(last_text);
        if (!suffix) return unsatisfiable;
        range.length = std::min(*suffix, size);
        range.first = size - range.length;
      } else {
        auto first = Digits(first_text);
        std::optional<std::uint64_t> last;
        if (!last_text.empty()) last = Digits(last_text);
        if (!first || (!last_text.empty() && (!last || *last < *first))) {
          return unsatisfiable;
        }
        if (*first < size) {
          range.first = *first;
          range.length =
              std::min(last.value_or(size - 1), size - 1) - range.first + 1;
        }
      }
      if (range.length > 0) {
        partial.ranges.push_back(range);
        // Saturates just past `size`, which is all that is asked of it.
        total = std::min(total + range.length, size + 1);
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (!any_element) return whole;  // "bytes=" asks for nothing in particular
  if (partial.ranges.empty()) return unsatisfiable;
  if (total > size) return whole;
  partial.ranges = Coalesce(partial.ranges);
  if (partial.ranges.size() > kMaxRanges) return whole;
  return partial;
}

}  // namespace http
