// A request as handlers see it, and the response type they answer with.
//
// The session parses the message, works out the paths the router needs and
// hands the request to the handler chain as a `RequestPtr`. Middleware may
// attach values to `context`; the router fills `params`. A body that could not
// be read whole is not an I/O failure of the handler's concern alone: the
// session still calls the handler, with `body_error` set (for instance
// `boost::beast::http::error::body_limit` when the body is larger than the
// server allows, `partial_message` when the client stopped sending before
// the declared length) and `message.body()` holding what was read, so that each
// handler answers such a request in its own terms. The connection is closed
// after that answer, since the rest of the body was never read.
//
// Thread safety: a request belongs to one handler at a time; a handler that
// answers later from another thread takes the pointer along and nobody else
// touches the request meanwhile.
#ifndef ABSENSI_HTTP_REQUEST_H_
#define ABSENSI_HTTP_REQUEST_H_

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

using Message = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// The longest name or value a header field of a `Message` or `Response` can
// hold: the container keeps each, with two bytes more, at 16-bit offsets,
// and throws for anything longer.
inline constexpr std::size_t kMaxFieldLength = 65533;

// Values that middleware attach for the handlers further on. A value is found
// by the address of a key object that its owner declares once, so only code
// that can name the key finds the value; the owner of a key always stores the
// same type under it.
class Context {
 public:
  template <typename T>
  void Set(const void* key, std::shared_ptr<T> value) {
    for (auto& entry : values_) {
      if (entry.first == key) {
        entry.second = std::move(value);
        return;
      }
    }
    values_.emplace_back(key, std::move(value));
  }

  // Null when nothing was attached under `key`.
  template <typename T>
  T* Get(const void* key) const {
    for (const auto& entry : values_) {
      if (entry.first == key) return static_cast<T*>(entry.second.get());
    }
    return nullptr;
  }

 private:
  std::vector<std::pair<const void*, std::shared_ptr<void>>> values_;
};

struct Request {
  Message message;
  // Why the body stops short; empty when it was read whole.
  boost::beast::error_code body_error;

  // The target's path as sent, and percent-decoded.
  std::string raw_path;
  std::string path;
  // The target's query as sent, without the "?"; `has_query` tells an empty
  // query ("/x?") from none ("/x").
  std::string raw_query;
  bool has_query = false;

  boost::asio::ip::tcp::endpoint remote;

  // Route parameters by name, in pattern order; set by the router.
  std::vector<std::pair<std::string, std::string>> params;
  Context context;

  // The value of the route parameter `name`; empty when there is none.
  std::string_view Param(std::string_view name) const {
    for (const auto& [key, value] : params) {
      if (key == name) return value;
    }
    return {};
  }
};

using RequestPtr = std::shared_ptr<Request>;

// Fills the path and query members of `request` from its message's target
// (origin form, absolute form or "*"); false when the target is not a valid
// request target.
bool ParseTarget(Request& request);

// The path that routing matches: the decoded path, unless the raw path holds
// an escape that the standard encoding of the decoded path would not produce
// ("%2F", a lower-case "%2f", a needless "%41"), in which case the raw path,
// so that an encoded slash never splits a segment.
std::string_view RoutingPath(const Request& request);

// The standard escaping of a decoded path: letters, digits and
// "-_.~$&+,/:;=@" stay, every other byte becomes "%" and two upper-case hex
// digits.
std::string EscapePath(std::string_view decoded);

}  // namespace http

#endif  // ABSENSI_HTTP_REQUEST_H_
