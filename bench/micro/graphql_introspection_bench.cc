// link: absensi_graph_generated
//
// Introspection over the service's own schema: the explorer's standard
// introspection query (the heaviest query the service answers) and a small
// __type query, executed on a parsed document and written as the JSON
// response. bench/graphql-js/introspection.mjs times the reference's
// `execute` on the same schema and documents; the goal is at least ten
// times its rate.
//
//   ninja -C build graphql_introspection_bench &&
//   build/bin/graphql_introspection_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "graph/generated/sources.h"
#include "graphql/execution/execute.h"
#include "graphql/introspection/introspection.h"
#include "graphql/language/parser.h"
#include "introspection_query.h"

namespace {

constexpr char kTypeQuery[] = R"({
  __type(name: "Staff") {
    name
    kind
    fields { name type { name kind ofType { name kind } } }
  }
})";

// The schema, its introspection and the bound schema, made once.
struct Service {
  Service()
      : schema(*graph::generated::ParsedSchema().value()),
        executable(schema),
        introspection(schema) {
    if (!introspection.Bind(executable).ok()) std::abort();
  }
  const graphql::schema::Schema& schema;
  graphql::execution::BoundSchema executable;
  graphql::introspection::Introspection introspection;
};

const Service& TheService() {
  static const Service* service = new Service();
  return *service;
}

void Run(benchmark::State& state, const char* text) {
  const Service& service = TheService();
  auto document = graphql::language::Parse(text);
  if (!document.ok()) {
    state.SkipWithError(document.error().message.c_str());
    return;
  }
  graphql::execution::OperationContext operation;
  operation.document = document->get();
  operation.operation = (*document)
                            ->definitions()[0]
                            ->As<graphql::language::OperationDefinition>();
  size_t bytes = 0;
  for (auto _ : state) {
    graphql::execution::ExecutionResult result =
        graphql::execution::Execute(service.executable, operation);
    std::string response;
    graphql::execution::WriteResponse(result, &response);
    if (!result.errors.empty()) {
      state.SkipWithError(result.errors.front().message.c_str());
      break;
    }
    bytes = response.size();
    benchmark::DoNotOptimize(response);
  }
  state.counters["response_bytes"] = static_cast<double>(bytes);
}

void BM_IntrospectionQuery(benchmark::State& state) {
  Run(state, kIntrospectionQuery);
}
BENCHMARK(BM_IntrospectionQuery);

void BM_TypeQuery(benchmark::State& state) { Run(state, kTypeQuery); }
BENCHMARK(BM_TypeQuery);

// Start-up cost: the prelude and the three sources parsed, merged and
// checked.
void BM_BuildSchema(benchmark::State& state) {
  for (auto _ : state) {
    auto schema = graphql::schema::Schema::Build(graph::generated::Sources());
    if (!schema.ok()) {
      state.SkipWithError(schema.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(schema);
  }
}
BENCHMARK(BM_BuildSchema);

}  // namespace

BENCHMARK_MAIN();
