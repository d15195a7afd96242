// Whole-file reads and whole writes to a descriptor.
//
// Thread safety: stateless. ReadFile and WriteAll block on the disk, so they
// are not for I/O threads; ReadFileIfCached never waits on a disk.
#ifndef ABSENSI_UTIL_FILE_H_
#define ABSENSI_UTIL_FILE_H_

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

// The bytes of the file at `path` (relative to the working directory unless
// absolute). Errors name the step and the path: "open PATH: No such file or
// directory", "read PATH: Is a directory".
Result<std::string> ReadFile(const std::string& path);

// The bytes of the regular file at `path` when its name, attributes and
// contents are all in the kernel's caches, so that reading it waits on no
// disk or file server; nothing when any step would wait, the file is not a
// regular file, or any step fails (ReadFile then reads it and names the
// error). For a small file read often, such as a key file, on an I/O thread:
// handing the read to a worker costs more than the read itself.
std::optional<std::string> ReadFileIfCached(const std::string& path);

// Writes all of `bytes` to `fd`, continuing after short writes and retrying
// when a signal interrupts the call. 0, or the errno of the write that
// failed (what came before it was written).
int WriteAll(int fd, std::string_view bytes);

}  // namespace util

#endif  // ABSENSI_UTIL_FILE_H_
