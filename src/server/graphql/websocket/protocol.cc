#include "server/graphql/websocket/protocol.h"

#include "graphql/execution/execute.h"
#include "util/json_writer.h"

namespace server::websocket {
namespace {

using graphql::execution::Value;

struct KindRow {
  MessageKind kind;
  std::string_view name;
  // The type name under each subprotocol; empty where it has none.
  std::string_view graphql_ws;
  std::string_view graphql_transport_ws;
};

// In the order of MessageKind. Under "graphql-transport-ws" the client's
// "complete" stops an operation and the server's completes one: reading
// finds the stop row first, writing looks the kind up by its row.
constexpr KindRow kKinds[] = {
    {MessageKind::kInit, "init", "connection_init", "connection_init"},
    {MessageKind::kConnectionAck, "connection ack", "connection_ack",
     "connection_ack"},
    {MessageKind::kKeepAlive, "keep alive", "ka", ""},
    {MessageKind::kConnectionError, "connection error", "connection_error", ""},
    {MessageKind::kConnectionClose, "connection close", "connection_terminate",
     ""},
    {MessageKind::kStart, "start", "start", "subscribe"},
    {MessageKind::kStop, "stop subscription", "stop", "complete"},
    {MessageKind::kData, "data", "data", "next"},
    {MessageKind::kComplete, "complete", "complete", "complete"},
    {MessageKind::kError, "error", "error", "error"},
    {MessageKind::kPing, "ping", "", "ping"},
    {MessageKind::kPong, "pong", "", "pong"},
};

const KindRow& RowOf(MessageKind kind) {
  return kKinds[static_cast<size_t>(kind)];
}

std::string_view TypeName(const KindRow& row, Subprotocol protocol) {
  return protocol == Subprotocol::kGraphqlWs ? row.graphql_ws
                                             : row.graphql_transport_ws;
}

// Reads a member that must be a text when present (null counts as absent).
util::Status ReadText(const Value& message, std::string_view name,
                      std::string* out) {
  const Value* value = message.Find(name);
  if (value == nullptr || value->is_null()) return {};
  if (value->kind() != Value::Kind::kString) {
    return util::MakeError("message member \"" + std::string(name) +
                           "\" is no text");
  }
  *out = value->text();
  return {};
}

}  // namespace

Subprotocol SubprotocolNamed(std::string_view name) {
  return name == kSubprotocolNames[1] ? Subprotocol::kGraphqlTransportWs
                                      : Subprotocol::kGraphqlWs;
}

std::string_view KindName(MessageKind kind) { return RowOf(kind).name; }

util::Result<ClientMessage> DecodeMessage(Subprotocol protocol,
                                          std::string_view text) {
  auto parsed = graphql::execution::ParseJson(text);
  if (!parsed.ok()) return std::move(parsed).error();
  const Value& message = *parsed;
  if (message.kind() != Value::Kind::kObject) {
    return util::MakeError("the message is no JSON object");
  }
  std::string type;
  ClientMessage decoded{};
  if (auto status = ReadText(message, "type", &type); !status.ok()) {
    return std::move(status).error();
  }
  if (auto status = ReadText(message, "id", &decoded.id); !status.ok()) {
    return std::move(status).error();
  }
  const KindRow* row = nullptr;
  for (const KindRow& candidate : kKinds) {
    const std::string_view name = TypeName(candidate, protocol);
    if (!name.empty() && name == type) {
      row = &candidate;
      break;
    }
  }
  if (row == nullptr) return util::MakeError("unknown message type " + type);
  decoded.kind = row->kind;
  if (const Value* payload = message.Find("payload")) {
    decoded.has_payload = true;
    decoded.payload = *payload;
  }
  return decoded;
}

std::string EncodeMessage(Subprotocol protocol, MessageKind kind,
                          std::string_view id, std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + id.size() + 40);
  util::JsonWriter json(&out);
  json.BeginObject();
  json.Key("type");
  json.String(TypeName(RowOf(kind), protocol));
  if (!id.empty()) {
    json.Comma();
    json.Key("id");
    json.String(id);
  }
  if (!payload.empty()) {
    json.Comma();
    json.Key("payload");
    json.Raw(payload);
  }
  json.EndObject();
  return out;
}

std::string ErrorListPayload(std::span<const graphql::GraphQLError> errors) {
  std::string out;
  graphql::execution::WriteErrors(errors, &out);
  return out;
}

std::string ConnectionErrorPayload(std::string_view message) {
  std::string out;
  util::JsonWriter json(&out);
  json.BeginObject();
  json.Key("message");
  json.String(message);
  json.EndObject();
  return out;
}

}  // namespace server::websocket
