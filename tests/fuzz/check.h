// The fuzz targets' assertion: a broken invariant aborts, which the fuzzer
// reports with the input that caused it. Unlike assert, it stays in
// release builds.
#ifndef ABSENSI_TESTS_FUZZ_CHECK_H_
#define ABSENSI_TESTS_FUZZ_CHECK_H_

#include <cstdlib>

inline void Check(bool condition) {
  if (!condition) std::abort();
}

#endif  // ABSENSI_TESTS_FUZZ_CHECK_H_
