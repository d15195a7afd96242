#include "http/request.h"

#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

#include <algorithm>

namespace http {
namespace {

bool StaysInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
      (c >= '0' && c <= '9'))
    return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

// A path that the URL grammar refuses only for characters that clients
// commonly send unescaped ("{", "|", "\", bytes above 127) is still a path:
// kept as sent, and decoded where it is escaped. A malformed escape, a blank
// or a control byte still refuses it.
bool ReadLenientPath(std::string_view raw, Request& request) {
  if (std::any_of(raw.begin(), raw.end(),
                  [](unsigned char c) { return c <= ' ' || c == 0x7F; })) {
    return false;
  }
  auto escaped = boost::urls::make_pct_string_view(raw);
  if (!escaped) return false;
  request.raw_path = std::string(raw);
  request.path = escaped->decode();
  return true;
}

}  // namespace

bool ParseTarget(Request& request) {
  const std::string_view target = request.message.target();
  if (target == "*") {
    request.path = std::string(target);
    request.raw_path = std::string(target);
    return true;
  }
  auto url = !target.empty() && target.front() == '/'
                 ? boost::urls::parse_origin_form(target)
                 : boost::urls::parse_absolute_uri(target);
  if (!url && !target.empty() && target.front() == '/') {
    // The query is its handler's to read: a malformed escape there, or a
    // character that clients commonly leave unescaped ("{", "|"), does not
    // refuse a request whose path is sound; the query is kept as sent.
    const size_t question = target.find('?');
    const std::string_view raw_path = target.substr(0, question);
    if (auto path_only = boost::urls::parse_origin_form(raw_path)) {
      request.raw_path = path_only->encoded_path();
      request.path = path_only->path();
    } else if (!ReadLenientPath(raw_path, request)) {
      return false;
    }
    request.has_query = question != std::string_view::npos;
    if (request.has_query) {
      request.raw_query = std::string(target.substr(question + 1));
    }
    return true;
  }
  if (!url) return false;
  request.raw_path = url->encoded_path();
  request.path = url->path();
  if (request.raw_path.empty()) {
    // An absolute-form target without a path ("http://host") asks for "/".
    request.path = std::string(1, '/');
    request.raw_path = std::string(1, '/');
  }
  request.has_query = url->has_query();
  request.raw_query = url->encoded_query();
  return true;
}

std::string EscapePath(std::string_view decoded) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(decoded.size());
  for (unsigned char c : decoded) {
    if (StaysInPath(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string_view RoutingPath(const Request& request) {
  // Without any escape the raw path is the decoded one, whichever is chosen.
  if (request.raw_path.find('%') == std::string::npos) return request.path;
  if (EscapePath(request.path) == request.raw_path) return request.path;
  return request.raw_path;
}

}  // namespace http
