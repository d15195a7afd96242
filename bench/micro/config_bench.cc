// link: absensi_config
//
// Settings reads on the request path: each looks at the environment, then
// at the current table, from many threads at once.
//
//   ninja -C build config_bench && build/bin/config_bench
#include <benchmark/benchmark.h>

#include <memory>

#include "config/config.h"

namespace {

const config::Reader& Reader() {
  static const std::unique_ptr<config::Reader> reader =
      std::move(config::Reader::FromYaml("clockInFolder: /srv/doc/in/\n"
                                         "tokenExpiration: 90\n"
                                         "secretkey: not-a-real-key\n")
                    .value());
  return *reader;
}

void BM_GetText(benchmark::State& state) {
  const config::Reader& reader = Reader();
  for (auto _ : state) benchmark::DoNotOptimize(reader.Get("clockInFolder"));
}
BENCHMARK(BM_GetText)->Threads(1)->Threads(8);

void BM_GetInt(benchmark::State& state) {
  const config::Reader& reader = Reader();
  for (auto _ : state) {
    benchmark::DoNotOptimize(reader.GetInt("tokenExpiration"));
  }
}
BENCHMARK(BM_GetInt)->Threads(1)->Threads(8);

}  // namespace

BENCHMARK_MAIN();
