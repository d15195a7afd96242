// The GraphQL endpoint over HTTP: picks the transport for each request,
// prepares the operation and executes it on the worker pool.
//
// Transports, tried in order: OPTIONS and HEAD ("Allow" for OPTIONS, 405 for
// HEAD); GET, reading the parameters from the query string (queries only);
// POST with a JSON body. Anything else is answered 400 "transport not
// supported". Request parsing, preparation and execution all run on the
// worker pool, so the I/O threads only read and write HTTP.
//
// Statuses: 400 for a request whose parameters cannot be read, 422 when
// preparation fails with a parse or validation error, 406 for a GET whose
// operation is no query, 200 otherwise (also when fields failed, and for
// other preparation errors). A fault that escapes execution is answered 422
// with the recover function's error.
//
// Thread safety: one server is shared by all connections; its caches are
// guarded by the preparer.
#ifndef ABSENSI_SERVER_GRAPHQL_GRAPHQL_SERVER_H_
#define ABSENSI_SERVER_GRAPHQL_GRAPHQL_SERVER_H_

#include <string>
#include <string_view>

#include "graphql/execution/executable_schema.h"
#include "http/handler.h"
#include "server/graphql/operation_preparer.h"
#include "util/worker_pool.h"

namespace server {

class GraphQLServer {
 public:
  // Request bodies up to this size are read (a selfie sent as base64 fits).
  static constexpr size_t kMaxBodyBytes = 32 << 20;

  // `schema` and `pool` must outlive the server.
  GraphQLServer(const graphql::execution::ExecutableSchema& schema,
                util::WorkerPool& pool);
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

 private:
  void ServeHttp(const http::RequestPtr& request, http::Responder responder);
  // The GET and POST transports, on a worker.
  http::Response ServeGet(const http::Request& request);
  http::Response ServePost(const http::Request& request);
  // The 422 answer for a fault outside every field, through the recover
  // function.
  Answer RecoveredAnswer(std::string_view fault);

  const graphql::execution::ExecutableSchema& schema_;
  util::WorkerPool& pool_;
  OperationPreparer preparer_;
};

// The JSON answer for request-level errors: {"errors":[...],"data":null}.
std::string ErrorsResponse(const PrepareErrors& errors);

}  // namespace server

#endif  // ABSENSI_SERVER_GRAPHQL_GRAPHQL_SERVER_H_
