// link: absensi_database
//
// Statement round trips through the pool against the server named by
// ABSENSI_DB_HOST, ABSENSI_DB_PORT, ABSENSI_DB_USER, ABSENSI_DB_PASS and
// ABSENSI_DB_NAME (skipped when they are unset): one prepared SELECT with
// a placeholder, from one and from many threads.
//
//   ninja -C build database_pool_bench && build/bin/database_pool_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "database/pool.h"

namespace {

database::Pool* SharedPool() {
  static database::Pool* pool = []() -> database::Pool* {
    const char* host = std::getenv("ABSENSI_DB_HOST");
    const char* port = std::getenv("ABSENSI_DB_PORT");
    const char* user = std::getenv("ABSENSI_DB_USER");
    const char* pass = std::getenv("ABSENSI_DB_PASS");
    const char* name = std::getenv("ABSENSI_DB_NAME");
    if (!host || !port || !user) return nullptr;
    auto opened = database::Pool::Open(database::ConnectOptions{
        user, pass ? pass : "", host, port, name ? name : ""});
    if (!opened.ok()) return nullptr;
    return std::move(opened).value().release();
  }();
  return pool;
}

void BM_QueryOneRow(benchmark::State& state) {
  database::Pool* pool = SharedPool();
  if (pool == nullptr) {
    state.SkipWithError("ABSENSI_DB_* not set: no database");
    return;
  }
  for (auto _ : state) {
    auto rows = pool->Query("SELECT ? + 1, NOW()", {"41"});
    if (!rows.ok()) {
      state.SkipWithError(rows.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_QueryOneRow)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
