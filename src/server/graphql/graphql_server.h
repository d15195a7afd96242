// The GraphQL endpoint over HTTP: picks the transport for each request,
// decodes its parameters and answers with the outcome of its operation,
// which the operation runner prepares and executes (operation_runner.h says
// on which threads).
//
// Transports, tried in order: WebSocket, for every request with a non-empty
// "Upgrade" header whatever its method (websocket/websocket_transport.h);
// OPTIONS and HEAD ("Allow" for OPTIONS, 405 for HEAD); GET, reading the
// parameters from the query string (queries only); POST with a JSON body; POST
// with a multipart form (multipart_transport.h), read on the worker pool.
// Anything else is answered 400 "transport not supported". Parameters of
// up to 16 KiB are decoded on the I/O thread that read them, larger ones
// on the worker pool.
//
// Statuses: 400 for parameters that cannot be decoded, 422 when preparation
// fails with a parse or validation error, 406 for a GET whose operation is
// no query, 200 otherwise (also when fields failed, for other preparation
// errors, and for a body that could not be read, such as one over the size
// limit). A fault that escapes the transport is answered 422 with the
// recover function's error, never by dropping the connection.
//
// Thread safety: one server is shared by all connections; the runner's
// caches are guarded by its preparer.
#ifndef ABSENSI_SERVER_GRAPHQL_GRAPHQL_SERVER_H_
#define ABSENSI_SERVER_GRAPHQL_GRAPHQL_SERVER_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "graphql/error.h"
#include "graphql/execution/bound_schema.h"
#include "http/handler.h"
#include "server/graphql/operation_preparer.h"
#include "server/graphql/operation_runner.h"
#include "server/graphql/websocket/websocket_transport.h"
#include "util/worker_pool.h"

namespace server {

class GraphQLServer {
 public:
  // Request bodies up to this size are read (a selfie sent as base64 fits).
  static constexpr size_t kMaxBodyBytes = 32 << 20;

  // `schema` and the pools must outlive the server. `database_workers` runs
  // the operations that call resolvers off the I/O threads, and the disk
  // work of those on fibers; its threads may all wait at once.
  GraphQLServer(const graphql::execution::BoundSchema& schema,
                util::WorkerPool& workers, util::WorkerPool& database_workers);
  ~GraphQLServer();
  GraphQLServer(const GraphQLServer&) = delete;
  GraphQLServer& operator=(const GraphQLServer&) = delete;

  // The handler to mount on "/query" for every method.
  http::Handler HttpHandler();

 private:
  // Requests whose parameters take at most this many bytes may be answered
  // on the I/O thread (see ServeHttp).
  static constexpr size_t kInlineInputBytes = 16 << 10;

  void ServeHttp(const http::RequestPtr& request, http::Responder responder);
  // Runs the operation of `params` and answers with its outcome, from
  // whichever thread ends it.
  void RunAndAnswer(RequestParams params, bool is_get,
                    const std::shared_ptr<http::Responder>& responder);
  // Reads a multipart form on a worker, then runs its operation as above.
  void ServeMultipart(const http::RequestPtr& request,
                      http::Responder responder);
  // The parameters of a GET or POST request, or the answer refusing them.
  static util::Result<RequestParams, http::Response> ReadParams(
      const http::Request& request, bool is_get);

  OperationRunner runner_;
  // Tried first, for every request with a non-empty "Upgrade" header.
  WebSocketTransport websocket_;
};
// The JSON answer for request-level errors: {"errors":[...],"data":null}.
std::string ErrorsResponse(const PrepareErrors& errors);

}  // namespace server

#endif  // ABSENSI_SERVER_GRAPHQL_GRAPHQL_SERVER_H_
