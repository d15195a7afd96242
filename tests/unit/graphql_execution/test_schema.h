// A small schema with resolvers that return values, errors, nulls, nothing
// and faults, shared by the executor tests.
#ifndef ABSENSI_TESTS_UNIT_GRAPHQL_EXECUTION_TEST_SCHEMA_H_
#define ABSENSI_TESTS_UNIT_GRAPHQL_EXECUTION_TEST_SCHEMA_H_

#include <memory>
#include <string>
#include <vector>

#include "graphql/execution/executable_schema.h"
#include "graphql/execution/execute.h"
#include "graphql/schema/schema.h"
#include "util/worker_pool.h"

namespace graphql::execution::testing {

// Runs `query` with `variables_json` (prepared as the transport would:
// parse, coerce variables, execute) and returns the whole response text.
struct Harness {
  Harness();
  ~Harness();

  std::string Run(const std::string& query,
                  const std::string& variables_json = "{}",
                  bool introspection = true);

  std::unique_ptr<schema::Schema> schema;
  std::unique_ptr<ExecutableSchema> executable;
  std::unique_ptr<util::WorkerPool> pool;
};

// The order in which the mutation resolver `append` was called.
std::vector<std::string> TakeAppendLog();

}  // namespace graphql::execution::testing

#endif  // ABSENSI_TESTS_UNIT_GRAPHQL_EXECUTION_TEST_SCHEMA_H_
