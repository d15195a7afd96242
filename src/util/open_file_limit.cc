#include "util/open_file_limit.h"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>

namespace util {
namespace {

// The most descriptors one process may have (fs.nr_open); an unlimited
// hard limit cannot be used as a soft limit, this ceiling can.
rlim_t KernelCeiling() {
  std::ifstream in("/proc/sys/fs/nr_open");
  unsigned long long value = 0;
  if (in >> value && value > 0) return static_cast<rlim_t>(value);
  return 1 << 20;
}

}  // namespace

std::uint64_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  rlim_t wanted =
      limit.rlim_max == RLIM_INFINITY ? KernelCeiling() : limit.rlim_max;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::uint64_t DescriptorReserve(std::uint64_t limit, std::uint64_t fixed) {
  return std::min(fixed + limit / 4, limit / 2);
}

}  // namespace util
