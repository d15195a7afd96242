// How many CPUs this process may really use.
//
// A service rarely owns its machine: it runs under a CPU affinity mask
// (taskset, systemd's AllowedCPUs=, a container's cpuset) or a CPU quota
// (systemd's CPUQuota=, a container's CPU limit: a cgroup's `cpu.max`, or
// `cpu.cfs_quota_us` where the v1 `cpu` controller is mounted).
// Threads sized from the machine's core count would then outnumber the CPUs
// they share and wait on each other, so every pool is sized from this figure.
//
// Thread safety: every function may be called from any thread.
#ifndef ABSENSI_UTIL_USABLE_CPUS_H_
#define ABSENSI_UTIL_USABLE_CPUS_H_

#include <optional>
#include <string_view>

namespace util {

// The CPUs the calling thread may run on (its affinity mask), limited by the
// lowest CPU quota of the process's cgroup and its ancestors where one is
// set, rounded up; at least 1. Falls back to the machine's core count when the
// mask cannot be read.
unsigned UsableCpus();

// The CPUs a cgroup v2 `cpu.max` text ("QUOTA PERIOD", both in
// microseconds) allows, rounded up and at least 1; nothing for "max PERIOD"
// (no quota) or text that is not of that form.
std::optional<unsigned> CpusOfQuota(std::string_view cpu_max);

}  // namespace util

#endif  // ABSENSI_UTIL_USABLE_CPUS_H_
