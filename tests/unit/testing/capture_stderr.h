// Test helper: what the process writes to file descriptor 2 while a piece of
// code runs (log entries, fault reports), captured through a temporary file
// so that writes from any thread are caught.
//
// Thread safety: swaps fd 2 for the whole process; not for concurrent use.
#ifndef ABSENSI_TESTS_UNIT_TESTING_CAPTURE_STDERR_H_
#define ABSENSI_TESTS_UNIT_TESTING_CAPTURE_STDERR_H_

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

template <typename Body>
std::string CaptureStderr(Body body) {
  char path[] = "/tmp/absensi-stderr-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) std::abort();
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  body();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fd);
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  unlink(path);
  return content.str();
}

}  // namespace testing_support

#endif  // ABSENSI_TESTS_UNIT_TESTING_CAPTURE_STDERR_H_
