// A GraphQL error as clients see it in a response's "errors" list.
//
// `message` is the whole text; `locations` the positions in the document
// (line and column, either 0 when unknown); `path` the response keys and list
// indexes from the root to the failing field; `code` the value of
// "extensions.code", empty when the error carries none; `kind` what failed,
// for the transport to answer in its own terms (clients never see it).
//
// Thread safety: a plain value.
#ifndef ABSENSI_GRAPHQL_ERROR_H_
#define ABSENSI_GRAPHQL_ERROR_H_

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "graphql/language/ast.h"

namespace graphql {

// A response key or a list index.
using PathSegment = std::variant<std::string, int64_t>;

enum class ErrorKind : uint8_t {
  kField,       // a field failed while executing: its resolver's error, a
                // null in a non-null position, an argument's value
  kParse,       // the document is not GraphQL text
  kValidation,  // the document does not fit the schema
  kVariables,   // the variables do not fit their definitions
  kFault,       // a fault contained at a field (see OperationContext)
  kRequest,     // any other failure to take the request (the transport's)
};

struct GraphQLError {
  std::string message;
  std::vector<language::SourceLocation> locations;
  std::vector<PathSegment> path;
  std::string code;
  ErrorKind kind = ErrorKind::kField;
};

// An error of the kind kRequest, which has no locations and no path: what
// a transport answers when it cannot take the request at all.
inline GraphQLError RequestError(std::string message, std::string code = {}) {
  GraphQLError error;
  error.message = std::move(message);
  error.code = std::move(code);
  error.kind = ErrorKind::kRequest;
  return error;
}

// The codes of parse errors and of validation and variable errors.
inline constexpr char kParseFailed[] = "GRAPHQL_PARSE_FAILED";
inline constexpr char kValidationFailed[] = "GRAPHQL_VALIDATION_FAILED";

}  // namespace graphql

#endif  // ABSENSI_GRAPHQL_ERROR_H_
