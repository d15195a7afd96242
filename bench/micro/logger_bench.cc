// link: absensi_logging
//
// Cost of building and writing log entries: the formats the domain code
// uses most, quoting, and one whole entry written to a descriptor.
//
//   ninja -C build logger_bench && build/bin/logger_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "logging/logger.h"

namespace {

void BM_SprintfErrorLine(benchmark::State& state) {
  util::Error error{"sql: no rows in result set"};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        logging::Sprintf("Error m_staff select token: %v", error));
  }
}
BENCHMARK(BM_SprintfErrorLine);

void BM_QuoteMixedText(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 32; ++i) text += "Caf\xc3\xa9 \"k\" \t\xe6\x97\xa5 ";
  for (auto _ : state) benchmark::DoNotOptimize(logging::Quote(text));
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_QuoteMixedText);

// One entry written to /dev/null, from several threads at once.
void BM_PrintEntry(benchmark::State& state) {
  static int saved = -1;
  if (state.thread_index() == 0) {
    saved = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(null);
  }
  const std::string statement =
      "SELECT\n\tM_CompanyLatitude,\n\tM_CompanyLongitude,\n\t"
      "M_CompanyMaxDistance\n\tFROM m_company\n\tWHERE M_CompanyIsActive = "
      "'Y'\n\tAND M_CompanyID = ";
  for (auto _ : state) logging::Print(statement);
  if (state.thread_index() == 0) {
    dup2(saved, STDERR_FILENO);
    close(saved);
  }
}
BENCHMARK(BM_PrintEntry)->Threads(1)->Threads(8);

}  // namespace

BENCHMARK_MAIN();
