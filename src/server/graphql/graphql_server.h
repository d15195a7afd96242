// The GraphQL endpoint over HTTP: picks the transport for each request,
// prepares the operation and executes it on the worker pool.
//
// Transports, tried in order: WebSocket, for every request with a non-empty
// "Upgrade" header whatever its method (websocket/websocket_transport.h);
// OPTIONS and HEAD ("Allow" for OPTIONS, 405 for HEAD); GET, reading the
// parameters from the query string (queries only); POST with a JSON body; POST
// with a multipart form (multipart_transport.h), read on the worker pool.
// Anything else is answered 400 "transport not supported". The I/O threads
// never wait: an operation that calls resolvers (every resolver reaches the
// database) runs on a fiber of the I/O thread that read it (util/fiber.h),
// parked while a statement waits, so that no thread is held and none hands
// the work on; one prepared on a worker runs on the database pool. Documents
// that still need parsing and operations of meta-fields alone run on the
// worker pool, so that a slow or stalled database never delays those; a
// small request for a cached document that
// selects only meta-fields
// (`{ __typename }`, introspection) is answered on the I/O thread, since
// the hand-off would cost more than the answer.
//
// Statuses: 400 for parameters that cannot be decoded, 422 when preparation
// fails with a parse or validation error, 406 for a GET whose operation is
// no query, 200 otherwise (also when fields failed, for other preparation
// errors, and for a body that could not be read, such as one over the size
// limit). A fault that escapes the transport is answered 422 with the
// recover function's error, never by dropping the connection.
//
// Thread safety: one server is shared by all connections; its caches are
// guarded by the preparer.
#ifndef ABSENSI_SERVER_GRAPHQL_GRAPHQL_SERVER_H_
#define ABSENSI_SERVER_GRAPHQL_GRAPHQL_SERVER_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "graphql/error.h"
#include "graphql/execution/executable_schema.h"
#include "http/handler.h"
#include "server/graphql/operation_preparer.h"
#include "server/graphql/recover.h"
#include "server/graphql/websocket/websocket_transport.h"
#include "util/worker_pool.h"

namespace server {

class GraphQLServer {
 public:
  // Request bodies up to this size are read (a selfie sent as base64 fits).
  static constexpr size_t kMaxBodyBytes = 32 << 20;

  // `schema` and the pools must outlive the server. `database_pool` runs
  // the operations that call resolvers off the I/O threads, and the disk
  // work of those on fibers; its threads may all wait at once.
  GraphQLServer(const graphql::execution::ExecutableSchema& schema,
                util::WorkerPool& pool, util::WorkerPool& database_pool);
  ~GraphQLServer();
  GraphQLServer(const GraphQLServer&) = delete;
  GraphQLServer& operator=(const GraphQLServer&) = delete;

  // The handler to mount on "/query" for every method.
  http::Handler HttpHandler();

  // Prepares and executes one operation, answering with the status an HTTP
  // transport would send and the response JSON. `get_only_queries` refuses
  // every operation but a query (406), as GET must.
  struct Answer {
    unsigned status = 200;
    std::string body;
  };
  Answer Run(const RequestParams& params, bool get_only_queries);

  OperationPreparer& preparer() { return preparer_; }
  // Parsing and validation run on `pool`, operations that call resolvers on
  // `database_pool`, for every transport.
  util::WorkerPool& pool() { return pool_; }
  util::WorkerPool& database_pool() { return database_pool_; }

  // Whether the prepared operation will call resolvers once executed, and
  // so belongs on the database pool.
  static bool CallsResolvers(
      const util::Result<PreparedOperation, PrepareErrors>& prepared,
      bool get_only_queries);

  // The response JSON of a prepared operation, executed on the calling
  // thread (its root fields may still fan out to the pool).
  std::string ExecuteToJson(const PreparedOperation& prepared);

  // The error entry that the recover function makes of a fault outside
  // every field, the stack trace taken here.
  graphql::GraphQLError RecoverFault(std::string_view fault) const;

 private:
  // Requests whose parameters take at most this many bytes may be answered
  // on the I/O thread (see ServeHttp).
  static constexpr size_t kInlineInputBytes = 16 << 10;

  void ServeHttp(const http::RequestPtr& request, http::Responder responder);
  // On a worker: prepares `params` and answers, or hands the execution on
  // as below.
  void PrepareAndAnswer(const std::shared_ptr<http::Responder>& responder,
                        const RequestParams& params, bool is_get);
  // Executes an operation that calls resolvers and answers: on a fiber of
  // the calling I/O thread, or elsewhere on the database pool.
  void ExecuteWithResolvers(
      const std::shared_ptr<http::Responder>& responder,
      util::Result<PreparedOperation, PrepareErrors> prepared, bool is_get);
  // Reads a multipart form on a worker, then prepares and answers as above.
  void ServeMultipart(const http::RequestPtr& request,
                      http::Responder responder);
  // The parameters of a GET or POST request, or the answer refusing them.
  static util::Result<RequestParams, http::Response> ReadParams(
      const http::Request& request, bool is_get);
  // Executes a prepared operation, or answers its preparation errors.
  http::Response Respond(
      util::Result<PreparedOperation, PrepareErrors> prepared,
      bool get_only_queries);

  const graphql::execution::ExecutableSchema& schema_;
  util::WorkerPool& pool_;
  util::WorkerPool& database_pool_;
  OperationPreparer preparer_;
  // Tried first, for every request with a non-empty "Upgrade" header.
  WebSocketTransport websocket_;
  const graphql::execution::RecoverFunction recover_ = DefaultRecover;
};

// The JSON answer for request-level errors: {"errors":[...],"data":null}.
std::string ErrorsResponse(const PrepareErrors& errors);

}  // namespace server

#endif  // ABSENSI_SERVER_GRAPHQL_GRAPHQL_SERVER_H_
