// link: absensi_graphql_language
//
// Parser throughput on the two documents the service parses most: the
// explorer's introspection query and a clock-in mutation with variables.
// bench/graphql-js/parse.mjs times the reference parser on the same texts.
//
// In a Release build (-DCMAKE_BUILD_TYPE=Release), run back to back with the
// reference, several times, and compare medians: the machine is shared.
//
//   ninja -C build graphql_parse_bench
//   build/bin/graphql_parse_bench --benchmark_repetitions=10
//   node bench/graphql-js/parse.mjs
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <utility>
#include <vector>

#include "graphql/language/parser.h"
#include "introspection_query.h"

namespace {

// bench/graphql-js/clock-in-mutation.graphql
constexpr char kClockInMutation[] =
    R"(mutation ClockIn($staff: String!, $company: String!, $latitude: String!, $longitude: String!, $distance: String!, $photo: String, $token: String!, $selfie: String!) {
  mutationClockInAttendance(T_TransactionM_StaffID: $staff, T_TransactionM_CompanyID: $company, T_TransactionCurrentLatitude: $latitude, T_TransactionCurrentLongitude: $longitude, T_TransactionCurrentDistance: $distance, T_TransactionSelfiePhoto: $photo, token: $token, isSelfie: $selfie) {
    status
    message
  }
}
)";

// The server moves each request's query into the parser, so the timed loop
// does too: copies are made ahead, in batches, with the clock stopped, and
// each iteration parses one and frees the document, as a request would.
void Run(benchmark::State& state, const char* text) {
  const std::string source(text);
  constexpr size_t kBatch = 256;
  std::vector<std::string> batch;
  batch.reserve(kBatch);
  size_t next = 0;
  for (auto _ : state) {
    if (next == batch.size()) {
      state.PauseTiming();
      batch.assign(kBatch, source);
      next = 0;
      state.ResumeTiming();
    }
    auto result = graphql::language::Parse(std::move(batch[next++]));
    if (!result.ok()) {
      state.SkipWithError(result.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(source.size()));
}

void BM_ParseIntrospectionQuery(benchmark::State& state) {
  Run(state, kIntrospectionQuery);
}
BENCHMARK(BM_ParseIntrospectionQuery);

void BM_ParseClockInMutation(benchmark::State& state) {
  Run(state, kClockInMutation);
}
BENCHMARK(BM_ParseClockInMutation);

}  // namespace

int main(int argc, char** argv) {
  // Each batch of copies is freed parse by parse; glibc would then hand the
  // freed top of the heap back to the system and fault fresh pages in for
  // the next documents' nodes, inside the timed loop: a page fault every
  // other parse, which measures the allocator's trimming, not the parser.
  // Keeping the heap makes runs repeatable.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
