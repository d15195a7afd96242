#include "server/graphql/websocket/websocket_transport.h"

#include <memory>
#include <utility>

#include "http/websocket_upgrade.h"
#include "logging/logger.h"
#include "server/graphql/websocket/protocol.h"
#include "server/graphql/websocket/session.h"

namespace server {

void WebSocketTransport::Serve(const http::RequestPtr& request,
                               http::Responder responder) {
  auto checked = http::CheckWebSocketUpgrade(request->message);
  // A request whose declared body never came whole (the client shut its
  // side or broke a rule) leaves no connection to speak WebSocket on.
  if (checked.ok() && request->body_error) {
    checked = http::UpgradeRefusal{boost::beast::http::status::bad_request,
                                   request->body_error.message()};
  }
  if (!checked.ok()) {
    websocket::LogUpgradeFailure(checked.error().reason);
    responder.Send(http::RefusalResponse(checked.error()));
    return;
  }
  const std::string_view subprotocol =
      http::SelectSubprotocol(request->message, websocket::kSubprotocolNames);
  http::TakenConnection taken = responder.TakeConnection();
  auto session = std::make_shared<websocket::Session>(
      runner_, websocket::SubprotocolNamed(subprotocol),
      std::move(taken.stream), std::move(taken.body_budget), limits_);
  session->Start(request->message, std::move(taken.buffer), subprotocol);
}

namespace websocket {

void LogUpgradeFailure(std::string_view why) {
  // The type is the one that answers the request here.
  logging::Printf("unable to upgrade %s to websocket %s: ", "http::Responder",
                  why);
}

}  // namespace websocket
}  // namespace server
