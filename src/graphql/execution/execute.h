// Executing a prepared operation, and writing GraphQL responses.
//
// The transport parses, validates, selects the operation and coerces its
// variables (CoerceVariableValues in coercion.h); `Execute` then runs it and
// writes the result straight into one JSON text:
//
// - a query's root fields that have resolvers run in parallel on the
//   operation's worker pool (the first on the calling thread, which runs
//   queued work of its own while it waits), each into its own buffer,
//   joined in document order; `__typename`, `__schema` and `__type` run at
//   once; every root field runs to its end even when a sibling failed;
// - a mutation's root fields run one after another in document order, a
//   failed one not stopping the next;
// - every field contains its faults: an exception becomes the recover
//   function's error at the field's path, never ends the operation;
// - a null in a non-null position climbs to the nearest nullable parent by
//   rewinding the buffer to that parent's start; at the root it makes the
//   data null;
// - errors are listed in the order they were recorded; "must not be null"
//   and "the requested element is null which the schema does not allow"
//   are left out when that path already has an error.
//
// `@defer` is accepted and executed inline: the result is always complete,
// in one piece. Subscriptions answer "unsupported GraphQL operation".
//
// Thread safety: any number of operations may execute at once.
#ifndef ABSENSI_GRAPHQL_EXECUTION_EXECUTE_H_
#define ABSENSI_GRAPHQL_EXECUTION_EXECUTE_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graphql/error.h"
#include "graphql/execution/bound_schema.h"
#include "graphql/execution/resolver.h"

namespace graphql::execution {

struct ExecutionResult {
  std::string data = "null";  // JSON text: an object or null
  std::vector<GraphQLError> errors;
};

// Runs `operation.operation` of `operation.document`. Both and the
// variables must stay valid for the call.
ExecutionResult Execute(const BoundSchema& schema,
                        const OperationContext& operation);

// Appends `{"errors":[...],"data":...}` to `out`: "errors" only when there
// is at least one, "data" always (`data` must be JSON text, e.g. "null").
void WriteResponse(std::span<const GraphQLError> errors, std::string_view data,
                   std::string* out);
inline void WriteResponse(const ExecutionResult& result, std::string* out) {
  WriteResponse(result.errors, result.data, out);
}

// Appends one error entry: {"message":..,"path":[..],"locations":[..],
// "extensions":{"code":..}}, members left out when empty.
void WriteError(const GraphQLError& error, std::string* out);

// Appends the list of error entries: [{...},{...}].
void WriteErrors(std::span<const GraphQLError> errors, std::string* out);

}  // namespace graphql::execution

#endif  // ABSENSI_GRAPHQL_EXECUTION_EXECUTE_H_
