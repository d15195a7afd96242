// The calling thread's stack as text, one frame a line, for fault reports.
//
// Thread safety: any thread.
#ifndef ABSENSI_UTIL_STACK_TRACE_H_
#define ABSENSI_UTIL_STACK_TRACE_H_

#include <string>

namespace util {

std::string CurrentStackTrace();

}  // namespace util

#endif  // ABSENSI_UTIL_STACK_TRACE_H_
