#include "util/usable_cpus.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <thread>

namespace util {
namespace {

std::optional<unsigned long long> ParseWhole(std::string_view text) {
  unsigned long long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<unsigned> AffinityCpus() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof(mask), &mask) != 0) return std::nullopt;
  const int count = CPU_COUNT(&mask);
  if (count <= 0) return std::nullopt;
  return static_cast<unsigned>(count);
}

// The `cpu.max` of the cgroup v2 the process belongs to ("0::/PATH" in
// /proc/self/cgroup); empty where there is none or it cannot be read.
std::string OwnCpuMax() {
  std::ifstream cgroups("/proc/self/cgroup");
  std::string line;
  while (std::getline(cgroups, line)) {
    if (line.rfind("0::", 0) != 0) continue;
    std::ifstream cpu_max("/sys/fs/cgroup" + line.substr(3) + "/cpu.max");
    std::string text;
    std::getline(cpu_max, text);
    return text;
  }
  return {};
}

}  // namespace

std::optional<unsigned> CpusOfQuota(std::string_view cpu_max) {
  while (!cpu_max.empty() &&
         (cpu_max.back() == '\n' || cpu_max.back() == ' ')) {
    cpu_max.remove_suffix(1);
  }
  const auto space = cpu_max.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto quota = ParseWhole(cpu_max.substr(0, space));
  const auto period = ParseWhole(cpu_max.substr(space + 1));
  if (!quota || !period || *period == 0) return std::nullopt;
  const unsigned long long cpus = (*quota + *period - 1) / *period;
  return static_cast<unsigned>(std::max<unsigned long long>(1, cpus));
}

unsigned UsableCpus() {
  unsigned cpus = AffinityCpus().value_or(std::thread::hardware_concurrency());
  if (const auto quota = CpusOfQuota(OwnCpuMax())) {
    cpus = std::min(cpus, *quota);
  }
  return std::max(1u, cpus);
}

}  // namespace util
