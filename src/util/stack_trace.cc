#include "util/stack_trace.h"

#include <boost/stacktrace.hpp>

namespace util {

std::string CurrentStackTrace() {
  return boost::stacktrace::to_string(boost::stacktrace::stacktrace());
}

}  // namespace util
