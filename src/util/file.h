// Whole-file reads and whole writes to a descriptor.
//
// Thread safety: stateless; blocks on the disk, so not for I/O threads.
#ifndef ABSENSI_UTIL_FILE_H_
#define ABSENSI_UTIL_FILE_H_

#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

// The bytes of the file at `path` (relative to the working directory unless
// absolute). Errors name the step and the path: "open PATH: No such file or
// directory", "read PATH: Is a directory".
Result<std::string> ReadFile(const std::string& path);

// Writes all of `bytes` to `fd`, continuing after short writes and retrying
// when a signal interrupts the call. 0, or the errno of the write that
// failed (what came before it was written).
int WriteAll(int fd, std::string_view bytes);

}  // namespace util

#endif  // ABSENSI_UTIL_FILE_H_
