// A connection that keeps the answer a handler sends, so that routing and
// middleware can be driven without sockets.
#ifndef ABSENSI_TESTS_UNIT_HTTP_CAPTURE_H_
#define ABSENSI_TESTS_UNIT_HTTP_CAPTURE_H_

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "http/handler.h"

namespace http {

struct CapturingConnection : Connection {
  std::optional<Response> response;
  std::optional<FileResponse> file_response;
  void Send(Response r) override { response = std::move(r); }
  void Send(FileResponse r) override { file_response = std::move(r); }
  TakenConnection Take() override { std::abort(); }
};

// Runs `handler` on a request for `method` and `target` (with `fields`) and
// returns what it answered; nullopt when it sent nothing.
inline std::optional<Response> RunHandler(
    const Handler& handler, boost::beast::http::verb method, std::string target,
    std::initializer_list<std::pair<std::string, std::string>> fields = {}) {
  auto request = std::make_shared<Request>();
  request->message.method(method);
  request->message.target(target);
  for (const auto& [name, value] : fields) request->message.insert(name, value);
  if (!ParseTarget(*request)) std::abort();
  auto connection = std::make_shared<CapturingConnection>();
  handler(request, Responder(connection));
  return connection->response;
}

}  // namespace http

#endif  // ABSENSI_TESTS_UNIT_HTTP_CAPTURE_H_
