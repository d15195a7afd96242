// link: absensi_server
//
// libFuzzer target for GraphQL over WebSocket: a sequence of client
// messages, under either subprotocol, through a real connection to the
// service's HTTP front (loopback_service.h) and its session's state
// machine, then the message that ends the connection. What must hold:
// - every message the server sends is a JSON object whose "type" is one the
//   subprotocol has for the server, with a text "id" when there is one, and
//   names only ids the client used;
// - an accepted "connection_init" is answered "connection_ack" first;
// - nothing but the close follows a "connection_error";
// - the server ends the connection after the last message (a hang is
//   reported by libFuzzer's -timeout);
// - every frame is one the client can read.
// Each message is also decoded on its own; one that decodes is encoded
// again and decodes to the same kind and id.
//
// The input: one byte, whose lowest bit picks "graphql-ws" (0) or
// "graphql-transport-ws" (1), then the messages, one per line.
//
//   tests/fuzz/run websocket_fuzz
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "graphql/execution/value.h"
#include "loopback_service.h"
#include "server/graphql/websocket/protocol.h"

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using server::websocket::ClientMessage;
using server::websocket::DecodeMessage;
using server::websocket::EncodeMessage;
using server::websocket::MessageKind;
using server::websocket::Subprotocol;

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A decoded message encodes to one that decodes the same way.
void CheckCodec(Subprotocol protocol, std::string_view text) {
  auto decoded = DecodeMessage(protocol, text);
  if (!decoded.ok()) {
    Check(!decoded.error().message.empty());
    return;
  }
  const std::string payload =
      decoded->has_payload ? decoded->payload.ToJson() : std::string();
  const std::string again =
      EncodeMessage(protocol, decoded->kind, decoded->id, payload);
  auto back = DecodeMessage(protocol, again);
  Check(back.ok(), again);
  Check(back->kind == decoded->kind && back->id == decoded->id, again);
  Check(back->has_payload == !payload.empty(), again);
}

const std::set<std::string_view>& ServerTypes(Subprotocol protocol) {
  static const std::set<std::string_view> graphql_ws = {
      "connection_ack", "ka", "connection_error", "data", "complete", "error"};
  static const std::set<std::string_view> transport_ws = {
      "connection_ack", "next", "complete", "error", "ping", "pong"};
  return protocol == Subprotocol::kGraphqlWs ? graphql_ws : transport_ws;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Subprotocol protocol = (data[0] & 1) == 0
                                   ? Subprotocol::kGraphqlWs
                                   : Subprotocol::kGraphqlTransportWs;
  const std::string_view name =
      server::websocket::kSubprotocolNames[data[0] & 1];
  const std::vector<std::string_view> messages = Lines(
      std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

  std::set<std::string> ids;
  for (std::string_view text : messages) {
    CheckCodec(protocol, text);
    if (auto decoded = DecodeMessage(protocol, text); decoded.ok()) {
      ids.insert(decoded->id);
    }
  }

  asio::io_context context;
  websocket::stream<asio::ip::tcp::socket> ws(context);
  ws.next_layer().assign(asio::ip::tcp::v4(),
                         fuzz::LoopbackService::Get().Connect(10));
  ws.set_option(websocket::stream_base::decorator(
      [name](websocket::request_type& request) {
        request.set(boost::beast::http::field::sec_websocket_protocol, name);
      }));
  // Asynchronous calls, each run to its end: the reactor's waits go on
  // through the signals libFuzzer's timer sends, which would end a
  // synchronous read with EINTR.
  boost::beast::error_code ec;
  auto done = [&](boost::beast::error_code e, auto&&...) { ec = e; };
  auto run = [&] {
    context.restart();
    context.run();
  };
  ws.async_handshake("127.0.0.1", "/query", done);
  run();
  Check(!ec, ec.message());
  ws.text(true);

  // Every message, then one that ends the connection: "connection_terminate"
  // under graphql-ws, a message of no known type under the other.
  for (std::string_view text : messages) {
    ws.async_write(asio::buffer(text.data(), text.size()), done);
    run();
    if (ec) break;
  }
  const std::string_view last = protocol == Subprotocol::kGraphqlWs
                                    ? R"({"type":"connection_terminate"})"
                                    : R"({"type":"end"})";
  if (!ec) {
    ws.async_write(asio::buffer(last.data(), last.size()), done);
    run();
  }

  bool first = true;
  bool errored = false;
  const bool init_first =
      !messages.empty() && DecodeMessage(protocol, messages[0]).ok() &&
      DecodeMessage(protocol, messages[0])->kind == MessageKind::kInit;
  for (;;) {
    boost::beast::flat_buffer buffer;
    ws.async_read(buffer, done);
    run();
    // The end of the connection, however it came: a close, the server
    // going, or a write of the client's that failed once it had gone.
    if (ec == websocket::error::closed || ec == asio::error::eof ||
        ec == asio::error::connection_reset ||
        ec == asio::error::not_connected || ec == asio::error::broken_pipe ||
        ec == asio::error::operation_aborted) {
      break;
    }
    // A server that never closes holds the read: libFuzzer's -timeout
    // reports it. Any other failure is a frame that breaks the protocol.
    Check(!ec, ec.message());
    const std::string text = boost::beast::buffers_to_string(buffer.data());
    Check(!errored, "a message after connection_error: " + text);
    // Read as the service reads JSON, numbers kept as their text: a payload
    // echoed in a pong may hold a number no 64-bit type holds.
    auto message = graphql::execution::ParseJson(text);
    Check(message.ok() &&
              message->kind() == graphql::execution::Value::Kind::kObject,
          text);
    const graphql::execution::Value* type = message->Find("type");
    Check(type != nullptr &&
              type->kind() == graphql::execution::Value::Kind::kString,
          text);
    Check(ServerTypes(protocol).count(type->text()) == 1, text);
    if (first && init_first && type->text() != "connection_error") {
      Check(type->text() == "connection_ack", text);
    }
    first = false;
    if (type->text() == "connection_error") errored = true;
    if (const graphql::execution::Value* id = message->Find("id")) {
      Check(id->kind() == graphql::execution::Value::Kind::kString, text);
      Check(ids.count(id->text()) == 1, text);
    }
  }
  return 0;
}
