// Test helper: what the process writes to file descriptor 2 while a piece of
// code runs, log entries included: the logger may still hold entries when
// the code returns, so they are flushed before the capture ends.
//
// Thread safety: as CaptureStderr.
#ifndef ABSENSI_TESTS_UNIT_TESTING_CAPTURE_LOG_H_
#define ABSENSI_TESTS_UNIT_TESTING_CAPTURE_LOG_H_

#include <string>

#include "logging/logger.h"
#include "testing/capture_stderr.h"

namespace testing_support {

template <typename Body>
std::string CaptureLog(Body body) {
  return CaptureStderr([&] {
    body();
    logging::Flush();
  });
}

}  // namespace testing_support

#endif  // ABSENSI_TESTS_UNIT_TESTING_CAPTURE_LOG_H_
