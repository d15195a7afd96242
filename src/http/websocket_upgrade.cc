#include "http/websocket_upgrade.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/url/parse.hpp>

#include <optional>

#include "http/handler.h"
#include "util/ascii.h"

namespace http {
namespace {

namespace beast_http = boost::beast::http;

// Calls `visit` with the value of every line of `field`, until it returns
// true; whether one did.
template <typename Visit>
bool AnyLine(const Message& request, beast_http::field field, Visit&& visit) {
  auto [line, end] = request.equal_range(field);
  for (; line != end; ++line) {
    if (visit(line->value())) return true;
  }
  return false;
}

// Whether any line of `field` lists `token` (without regard to case).
bool HasToken(const Message& request, beast_http::field field,
              std::string_view token) {
  return AnyLine(request, field, [&](std::string_view value) {
    return beast_http::token_list(value).exists(token);
  });
}

bool IsBase64Digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The base64 text of 16 bytes: 22 digits and "==".
bool IsValidKey(std::string_view key) {
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (char c : key.substr(0, 22)) {
    if (!IsBase64Digit(c)) return false;
  }
  return true;
}

// The host and port of a serialized origin: "http" or "https", "://", a
// host, and for a port a colon and digits; nothing before the host and
// nothing after the port. Nullopt for anything else.
std::optional<std::string_view> OriginHostAndPort(std::string_view origin) {
  const auto separator = origin.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = origin.substr(0, separator);
  if (!util::AsciiEqualsIgnoreCase(scheme, "http") &&
      !util::AsciiEqualsIgnoreCase(scheme, "https")) {
    return std::nullopt;
  }
  const std::string_view host_and_port = origin.substr(separator + 3);
  auto authority = boost::urls::parse_authority(host_and_port);
  if (!authority || authority->has_userinfo() ||
      authority->encoded_host().empty() ||
      (authority->has_port() && authority->port().empty())) {
    return std::nullopt;
  }
  return host_and_port;
}

bool SameOrigin(std::string_view origin, std::string_view host) {
  const auto host_and_port = OriginHostAndPort(origin);
  return host_and_port && util::AsciiEqualsIgnoreCase(*host_and_port, host);
}

UpgradeRefusal BadRequest(std::string reason) {
  return {beast_http::status::bad_request, std::move(reason)};
}

}  // namespace

util::Result<void, UpgradeRefusal> CheckWebSocketUpgrade(
    const Message& request) {
  constexpr char kNotWebSocket[] =
      "the client does not speak the websocket protocol: ";
  if (!HasToken(request, beast_http::field::connection, "upgrade")) {
    return BadRequest(std::string(kNotWebSocket) +
                      "no token \"upgrade\" in the \"Connection\" header");
  }
  if (!HasToken(request, beast_http::field::upgrade, "websocket")) {
    return BadRequest(std::string(kNotWebSocket) +
                      "no token \"websocket\" in the \"Upgrade\" header");
  }
  if (request.method() != beast_http::verb::get) {
    return UpgradeRefusal{beast_http::status::method_not_allowed,
                          std::string(kNotWebSocket) + "the method is not GET"};
  }
  if (request.version() < 11) {
    return BadRequest(std::string(kNotWebSocket) +
                      "the request is not HTTP/1.1");
  }
  const std::string_view host = request[beast_http::field::host];
  if (host.empty()) {
    return BadRequest(std::string(kNotWebSocket) + "the request has no Host");
  }
  if (request[beast_http::field::sec_websocket_version] != "13") {
    return BadRequest(
        "unsupported websocket version: \"Sec-WebSocket-Version\" is not 13");
  }
  // An empty "Origin" line still names an origin, one without a host.
  const auto origin = request.find(beast_http::field::origin);
  if (origin != request.end() && !SameOrigin(origin->value(), host)) {
    return UpgradeRefusal{beast_http::status::forbidden,
                          "the request's origin is not its host"};
  }
  if (!IsValidKey(request[beast_http::field::sec_websocket_key])) {
    return BadRequest(
        "not a websocket handshake: \"Sec-WebSocket-Key\" must be the base64 "
        "text of 16 bytes");
  }
  return {};
}

Response RefusalResponse(const UpgradeRefusal& refusal) {
  Response response =
      TextError(refusal.status, beast_http::obsolete_reason(refusal.status));
  response.set(beast_http::field::sec_websocket_version, "13");
  return response;
}

std::string_view SelectSubprotocol(
    const Message& request, std::span<const std::string_view> supported) {
  for (std::string_view wanted : supported) {
    const bool offered =
        AnyLine(request, beast_http::field::sec_websocket_protocol,
                [&](std::string_view value) {
                  for (std::string_view item : beast_http::token_list(value)) {
                    if (item == wanted) return true;
                  }
                  return false;
                });
    if (offered) return wanted;
  }
  return {};
}

}  // namespace http
