// The GraphQL endpoint over WebSocket: upgrades a request on "/query" and
// serves GraphQL operations on the connection, under "graphql-ws" or
// "graphql-transport-ws" (see protocol.h).
//
// The transport takes every request whose "Upgrade" header is present and
// not empty, whatever its method. A request that fails the opening
// handshake checks (http/websocket_upgrade.h) is answered with the failing
// check's status (400, 403 or 405) and logged as "unable to upgrade
// http::Responder to websocket <why>: ". Otherwise the connection leaves
// the HTTP server and is served by a `Session` (session.h) until either side
// closes it. Compression is not offered.
//
// Thread safety: `Serve` is called concurrently for different connections;
// the transport holds no state of its own beyond the runner it uses.
#ifndef ABSENSI_SERVER_GRAPHQL_WEBSOCKET_WEBSOCKET_TRANSPORT_H_
#define ABSENSI_SERVER_GRAPHQL_WEBSOCKET_WEBSOCKET_TRANSPORT_H_

#include <string_view>

#include "http/handler.h"
#include "server/graphql/websocket/session_limits.h"

namespace server {

class OperationRunner;

class WebSocketTransport {
 public:
  // `runner` prepares and executes the operations; it must outlive every
  // connection.
  explicit WebSocketTransport(OperationRunner& runner,
                              websocket::SessionLimits limits = {})
      : runner_(runner), limits_(limits) {}
  WebSocketTransport(const WebSocketTransport&) = delete;
  WebSocketTransport& operator=(const WebSocketTransport&) = delete;

  // Upgrades the request or refuses it; called on the request's own
  // connection thread.
  void Serve(const http::RequestPtr& request, http::Responder responder);

 private:
  OperationRunner& runner_;
  const websocket::SessionLimits limits_;
};

namespace websocket {

// Writes the log line of a failed upgrade.
void LogUpgradeFailure(std::string_view why);

}  // namespace websocket
}  // namespace server

#endif  // ABSENSI_SERVER_GRAPHQL_WEBSOCKET_WEBSOCKET_TRANSPORT_H_
