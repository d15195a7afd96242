// The bounds that keep one GraphQL WebSocket connection from holding
// unbounded memory or a socket for ever (see session.h for how they act).
//
// Thread safety: a plain value, copied into each session.
#ifndef ABSENSI_SERVER_GRAPHQL_WEBSOCKET_SESSION_LIMITS_H_
#define ABSENSI_SERVER_GRAPHQL_WEBSOCKET_SESSION_LIMITS_H_

#include <chrono>
#include <cstddef>

namespace server::websocket {

// The bounds of one connection; the defaults are the service's.
struct SessionLimits {
  // Reading stops while the unwritten messages take more than this...
  size_t max_unsent_bytes = 256 << 10;
  // ... or while this many operations run.
  size_t max_operations_running = 32;
  // A connection whose client has taken no byte of a message for this long
  // is closed at once (no closing handshake: the client is not reading).
  std::chrono::milliseconds send_timeout = std::chrono::seconds(60);
  // A message that has waited this long for room in the server's budget for
  // bodies ends the connection, with 1013 "try again later"; as long as a
  // body may wait for room.
  std::chrono::milliseconds room_timeout = std::chrono::seconds(60);
};

}  // namespace server::websocket

#endif  // ABSENSI_SERVER_GRAPHQL_WEBSOCKET_SESSION_LIMITS_H_
