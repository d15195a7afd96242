// Raising the process's limit on open descriptors, and sharing it out.
//
// Every client connection, database connection and open photo costs one
// descriptor, and the soft limit many systems start a service with (1024)
// is far below what one machine can serve. The hard limit is what an
// administrator allows; the soft limit may be raised to it without
// privileges.
//
// Thread safety: call once, at start, before other threads open files.
#ifndef ABSENSI_UTIL_OPEN_FILE_LIMIT_H_
#define ABSENSI_UTIL_OPEN_FILE_LIMIT_H_

#include <cstdint>

namespace util {

// Raises the soft limit on open descriptors to the hard limit (to the
// kernel's ceiling when the hard limit is unlimited). Returns the soft limit
// in force afterwards; when raising fails, the limit stays as it was.
std::uint64_t RaiseOpenFileLimit();

// How many of `limit` descriptors to keep from client connections, so that
// running out of them for new clients never starves the rest: `fixed` for
// what the process needs whatever its clients do (database connections,
// photos being written, the threads' own), and a quarter of the limit for
// the files that clients being served have open. Never more than half the
// limit, which clients keep.
std::uint64_t DescriptorReserve(std::uint64_t limit, std::uint64_t fixed);

}  // namespace util

#endif  // ABSENSI_UTIL_OPEN_FILE_LIMIT_H_
