// The server side of the WebSocket opening handshake (RFC 6455, section
// 4.2): the checks a request must pass before it may be upgraded, and the
// choice of subprotocol.
//
// A request passes when it is HTTP/1.1 or later with a Host, its method is
// GET, "Connection" holds the token "upgrade" and "Upgrade" the token
// "websocket" (both without regard to case, over every line of the header),
// "Sec-WebSocket-Version" is 13 and "Sec-WebSocket-Key" is the base64 text of
// 16 bytes. A request with an "Origin", even an empty one, must come from the
// same host: the origin must be a serialized origin ("http" or "https", "://",
// a host, and a colon and digits for a port; no user, path or anything else),
// and its host, with its port when it names one, must equal "Host" without
// regard to case ("http://127.0.0.1" is not "127.0.0.1:8080").
// Compression is never negotiated, so "Sec-WebSocket-Extensions" is not
// looked at.
//
// Thread safety: pure functions.
#ifndef ABSENSI_HTTP_WEBSOCKET_UPGRADE_H_
#define ABSENSI_HTTP_WEBSOCKET_UPGRADE_H_

#include <boost/beast/http/status.hpp>

#include <span>
#include <string>
#include <string_view>

#include "http/request.h"
#include "util/result.h"

namespace http {

// Why a request may not be upgraded: the status to answer with (400, 403 or
// 405) and the failure's text.
struct UpgradeRefusal {
  boost::beast::http::status status;
  std::string reason;
};

util::Result<void, UpgradeRefusal> CheckWebSocketUpgrade(
    const Message& request);

// The refusal as an answer: its status, the status text as body, and
// "Sec-WebSocket-Version: 13" so that a client of another version learns
// the one spoken here.
Response RefusalResponse(const UpgradeRefusal& refusal);

// The first of `supported` (in the server's order of preference) that the
// client offers in "Sec-WebSocket-Protocol", compared exactly; empty when the
// client offers none of them.
std::string_view SelectSubprotocol(const Message& request,
                                   std::span<const std::string_view> supported);

}  // namespace http

#endif  // ABSENSI_HTTP_WEBSOCKET_UPGRADE_H_
