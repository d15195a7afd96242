// Test helpers: the service's executable schema over a resolver root of the
// test's choosing, and one operation executed against it the way the
// transports do (variables coerced, root fields on a small worker pool),
// answered as the response's JSON text.
#ifndef ABSENSI_TESTS_UNIT_TESTING_EXECUTABLE_SCHEMA_H_
#define ABSENSI_TESTS_UNIT_TESTING_EXECUTABLE_SCHEMA_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "graph/generated/executable_schema.h"
#include "graphql/execution/coercion.h"
#include "graphql/execution/execute.h"
#include "graphql/language/parser.h"
#include "util/worker_pool.h"

namespace testing_support {

// Null, and a test failure, when the schema cannot be built.
inline std::unique_ptr<graph::generated::ExecutableSchema>
BuildExecutableSchema(const graph::generated::ResolverRoot* root) {
  graph::generated::Config config;
  config.Resolvers = root;
  auto built = graph::generated::NewExecutableSchema(std::move(config));
  EXPECT_TRUE(built.ok()) << built.error().message;
  return built.ok() ? std::move(built).value() : nullptr;
}

// The response to the document's first operation; "parse error: ..." when
// the document does not parse.
inline std::string ExecuteOperation(
    const graph::generated::ExecutableSchema& es, const std::string& query,
    const std::string& variables = "{}",
    const graphql::execution::RecoverFunction* recover = nullptr) {
  auto document = graphql::language::Parse(query);
  if (!document.ok()) return "parse error: " + document.error().message;
  auto* operation = (*document)
                        ->definitions()[0]
                        ->As<graphql::language::OperationDefinition>();
  auto inputs = graphql::execution::ParseJson(variables);
  auto coerced = graphql::execution::CoerceVariableValues(es.Schema(),
                                                          *operation, *inputs);
  std::string out;
  if (!coerced.ok()) {
    graphql::execution::WriteResponse(coerced.error(), "null", &out);
    return out;
  }
  static util::WorkerPool pool(4);
  graphql::execution::OperationContext context;
  context.document = document->get();
  context.operation = operation;
  context.variables = &coerced.value();
  context.pool = &pool;
  context.recover = recover;
  graphql::execution::WriteResponse(
      graphql::execution::Execute(es.bound_schema(), context), &out);
  return out;
}

}  // namespace testing_support

#endif  // ABSENSI_TESTS_UNIT_TESTING_EXECUTABLE_SCHEMA_H_
