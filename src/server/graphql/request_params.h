// The request parameters of a GraphQL operation, read from a GET query string
// or a POST JSON body.
//
// Both readers keep `variables` and `extensions` as input values whose
// numbers hold their text exactly as sent. A parameter that is absent reads
// as an empty text or an empty object.
//
// Thread safety: pure functions.
#ifndef ABSENSI_SERVER_GRAPHQL_REQUEST_PARAMS_H_
#define ABSENSI_SERVER_GRAPHQL_REQUEST_PARAMS_H_

#include <string>
#include <string_view>

#include "graphql/execution/value.h"
#include "util/result.h"

namespace server {

struct RequestParams {
  std::string query;
  std::string operation_name;
  graphql::execution::Value variables;   // an object, or null when not sent
  graphql::execution::Value extensions;  // an object, or null when not sent
};

// Why a GET request's parameters could not be read; each failure is
// answered differently.
enum class QueryStringFailure {
  kMalformed,   // the query string itself
  kVariables,   // `variables` is no JSON object
  kExtensions,  // `extensions` is no JSON object
};

struct QueryStringError {
  QueryStringFailure failure;
  std::string message;  // the text the client sees
};

// Reads `query`, `operationName`, `variables` and `extensions` from a raw
// (still percent-encoded) query string, "+" standing for a blank. The first
// occurrence of a repeated parameter counts. A malformed escape fails with
// `invalid URL escape "%zz"`.
util::Result<RequestParams, QueryStringError> ParamsFromQueryString(
    std::string_view raw_query);

// Reads the parameters from a JSON body, which must be one object; members
// other than the four are ignored, and each of the four may be null. The
// error's message describes the decoding failure.
util::Result<RequestParams> ParamsFromJsonBody(std::string_view body);

// Reads an already parsed JSON object of parameters (a WebSocket payload).
util::Result<RequestParams> ParamsFromJsonValue(
    graphql::execution::Value object);

}  // namespace server

#endif  // ABSENSI_SERVER_GRAPHQL_REQUEST_PARAMS_H_
