// Writes to standard error that bypass the logger: fault reports, stack
// traces and the last words of a failed start.
//
// Thread safety: safe from any thread. A text goes out in one write(2) where
// the kernel takes it whole, so concurrent texts to a pipe of up to
// PIPE_BUF bytes do not interleave; longer ones may.
#ifndef ABSENSI_UTIL_STANDARD_ERROR_H_
#define ABSENSI_UTIL_STANDARD_ERROR_H_

#include <string_view>

namespace util {

// Writes all of `text` to file descriptor 2, continuing after short writes
// and retrying when a signal interrupts the call. Any other failure drops
// the rest: there is nowhere left to report it.
void WriteToStandardError(std::string_view text);

}  // namespace util

#endif  // ABSENSI_UTIL_STANDARD_ERROR_H_
