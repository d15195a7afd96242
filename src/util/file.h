// Whole-file reads.
//
// Thread safety: stateless; blocks on the disk, so not for I/O threads.
#ifndef ABSENSI_UTIL_FILE_H_
#define ABSENSI_UTIL_FILE_H_

#include <string>

#include "util/result.h"

namespace util {

// The bytes of the file at `path` (relative to the working directory unless
// absolute). Errors name the step and the path: "open PATH: No such file or
// directory", "read PATH: Is a directory".
Result<std::string> ReadFile(const std::string& path);

}  // namespace util

#endif  // ABSENSI_UTIL_FILE_H_
