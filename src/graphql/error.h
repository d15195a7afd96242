// A GraphQL error as clients see it in a response's "errors" list.
//
// `message` is the whole text; `locations` the positions in the document
// (line and column, either 0 when unknown); `path` the response keys and list
// indexes from the root to the failing field; `code` the value of
// "extensions.code", empty when the error carries none.
//
// Thread safety: a plain value.
#ifndef ABSENSI_GRAPHQL_ERROR_H_
#define ABSENSI_GRAPHQL_ERROR_H_

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "graphql/language/ast.h"

namespace graphql {

// A response key or a list index.
using PathSegment = std::variant<std::string, int64_t>;

struct GraphQLError {
  std::string message;
  std::vector<language::SourceLocation> locations;
  std::vector<PathSegment> path;
  std::string code;
};

// Codes the transport branches on: an error carrying either of the first two
// makes an HTTP answer 422.
inline constexpr char kParseFailed[] = "GRAPHQL_PARSE_FAILED";
inline constexpr char kValidationFailed[] = "GRAPHQL_VALIDATION_FAILED";

}  // namespace graphql

#endif  // ABSENSI_GRAPHQL_ERROR_H_
