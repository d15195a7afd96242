// The fuzz targets' assertion: a broken invariant aborts, which the fuzzer
// reports with the input that caused it. Unlike assert, it stays in
// release builds. `what` is written first, to say what was seen.
#ifndef ABSENSI_TESTS_FUZZ_CHECK_H_
#define ABSENSI_TESTS_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <string_view>

inline void Check(bool condition, std::string_view what = {}) {
  if (condition) return;
  if (!what.empty()) {
    std::fprintf(stderr, "check failed on: %.*s\n",
                 static_cast<int>(what.size()), what.data());
  }
  std::abort();
}

#endif  // ABSENSI_TESTS_FUZZ_CHECK_H_
