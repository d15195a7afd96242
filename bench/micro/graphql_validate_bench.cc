// link: absensi_graphql_validation
//
// Parse + validate throughput against the attendance schema on the two
// documents the service validates most: the explorer's introspection query
// and a clock-in mutation taking all eight arguments from variables.
// bench/graphql-js/validate.mjs times the reference's parse + validate on
// the same texts and schema.
//
//   ninja -C build graphql_validate_bench && build/bin/graphql_validate_bench
//
// The schema sources and the mutation are read from the checkout (found
// from this file's path, or ABSENSI_SOURCE_DIR).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "graphql/language/parser.h"
#include "graphql/schema/schema.h"
#include "graphql/validation/validate.h"
#include "introspection_query.h"

namespace {

std::filesystem::path SourceDir() {
  if (const char* dir = std::getenv("ABSENSI_SOURCE_DIR")) return dir;
  return std::filesystem::path(__FILE__)
      .parent_path()
      .parent_path()
      .parent_path();
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const graphql::schema::Schema* AttendanceSchema() {
  static const graphql::schema::Schema* schema = [] {
    std::vector<graphql::schema::Source> sources;
    for (const char* name : {"schema", "staff", "transabsensi"}) {
      sources.push_back({std::string("../graphqls/") + name + ".graphqls",
                         ReadFile(SourceDir() / "graphqls" /
                                  (std::string(name) + ".graphqls"))});
    }
    auto built = graphql::schema::Schema::Build(sources);
    return built.ok() ? std::move(built).value().release() : nullptr;
  }();
  return schema;
}

void ParseAndValidate(benchmark::State& state, const std::string& source) {
  const graphql::schema::Schema* schema = AttendanceSchema();
  if (schema == nullptr || source.empty()) {
    state.SkipWithError("schema or document missing");
    return;
  }
  for (auto _ : state) {
    auto document = graphql::language::Parse(source);
    if (!document.ok()) {
      state.SkipWithError(document.error().message.c_str());
      break;
    }
    auto errors = graphql::validation::Validate(*schema, **document);
    if (!errors.empty()) {
      state.SkipWithError(errors[0].message.c_str());
      break;
    }
    benchmark::DoNotOptimize(errors);
  }
}

void ValidateOnly(benchmark::State& state, const std::string& source) {
  const graphql::schema::Schema* schema = AttendanceSchema();
  auto document = graphql::language::Parse(source);
  if (schema == nullptr || !document.ok()) {
    state.SkipWithError("schema or document missing");
    return;
  }
  for (auto _ : state) {
    auto errors = graphql::validation::Validate(*schema, **document);
    benchmark::DoNotOptimize(errors);
  }
}

std::string ClockInMutation() {
  return ReadFile(SourceDir() / "bench/graphql-js/clock-in-mutation.graphql");
}

void BM_ParseValidateIntrospectionQuery(benchmark::State& state) {
  ParseAndValidate(state, kIntrospectionQuery);
}
BENCHMARK(BM_ParseValidateIntrospectionQuery);

void BM_ParseValidateClockInMutation(benchmark::State& state) {
  ParseAndValidate(state, ClockInMutation());
}
BENCHMARK(BM_ParseValidateClockInMutation);

void BM_ValidateIntrospectionQuery(benchmark::State& state) {
  ValidateOnly(state, kIntrospectionQuery);
}
BENCHMARK(BM_ValidateIntrospectionQuery);

void BM_ValidateClockInMutation(benchmark::State& state) {
  ValidateOnly(state, ClockInMutation());
}
BENCHMARK(BM_ValidateClockInMutation);

}  // namespace

BENCHMARK_MAIN();
