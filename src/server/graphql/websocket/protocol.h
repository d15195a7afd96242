// The two GraphQL-over-WebSocket subprotocols: their message types, how a
// client's message is read and how the server's messages are written.
//
// Both subprotocols carry the same kinds of message under different type
// names; the connection logic works on the kinds. A message is a JSON object
// with "type", "id" (left out when empty) and "payload" (left out when
// absent).
//
//   kind                "graphql-ws"           "graphql-transport-ws"
//   init                connection_init        connection_init
//   connection ack      connection_ack         connection_ack
//   keep alive          ka                     -
//   connection error    connection_error       -
//   connection close    connection_terminate   -
//   start               start                  subscribe
//   stop subscription   stop                   complete (from the client)
//   data                data                   next
//   complete            complete               complete (from the server)
//   error               error                  error
//   ping                -                      ping
//   pong                -                      pong
//
// Thread safety: pure functions.
#ifndef ABSENSI_SERVER_GRAPHQL_WEBSOCKET_PROTOCOL_H_
#define ABSENSI_SERVER_GRAPHQL_WEBSOCKET_PROTOCOL_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "graphql/error.h"
#include "graphql/execution/value.h"
#include "util/result.h"

namespace server::websocket {

enum class Subprotocol {
  kGraphqlWs,           // "graphql-ws", also served when none is agreed
  kGraphqlTransportWs,  // "graphql-transport-ws"
};

// The subprotocol names in the server's order of preference.
inline constexpr std::string_view kSubprotocolNames[] = {
    "graphql-ws", "graphql-transport-ws"};

// The subprotocol of an agreed name; "graphql-ws" for none.
Subprotocol SubprotocolNamed(std::string_view name);

enum class MessageKind {
  kInit,
  kConnectionAck,
  kKeepAlive,
  kConnectionError,
  kConnectionClose,
  kStart,
  kStop,
  kData,
  kComplete,
  kError,
  kPing,
  kPong,
};

// The kind as "unexpected message %s" names it: "init", "connection ack",
// "keep alive", "connection error", "connection close", "start", "stop
// subscription", "data", "complete", "error", "ping", "pong".
std::string_view KindName(MessageKind kind);

struct ClientMessage {
  MessageKind kind;
  std::string id;
  // Whether the message had a "payload" member, and its value.
  bool has_payload = false;
  graphql::execution::Value payload;
};

// Reads one message from the client. Fails when the text is no JSON
// object, "type" or "id" is no text, or the type is none of the
// subprotocol's.
util::Result<ClientMessage> DecodeMessage(Subprotocol protocol,
                                          std::string_view text);

// One message from the server; `payload` is JSON text, left out when empty,
// and so is an empty `id`. The kind must be one the subprotocol has.
std::string EncodeMessage(Subprotocol protocol, MessageKind kind,
                          std::string_view id = {},
                          std::string_view payload = {});

// The payload of an "error" message: the list of error entries.
std::string ErrorListPayload(std::span<const graphql::GraphQLError> errors);

// The payload of a "connection_error" message: {"message":...}.
std::string ConnectionErrorPayload(std::string_view message);

}  // namespace server::websocket

#endif  // ABSENSI_SERVER_GRAPHQL_WEBSOCKET_PROTOCOL_H_
