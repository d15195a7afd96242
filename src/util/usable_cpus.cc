#include "util/usable_cpus.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

std::string FirstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

bool ListHas(std::string_view list, std::string_view item) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (list.substr(0, comma) == item) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Where the process's CPU controller keeps its files: the folder of its own
// cgroup, and whether that is the unified (v2) hierarchy or the v1 `cpu` one.
struct CpuCgroup {
  std::string root;  // the hierarchy's mount point
  std::string path;  // the cgroup below it, "" or "/a/b"
  bool unified = false;
};

std::optional<CpuCgroup> FindCpuCgroup() {
  // "ID:CONTROLLERS:PATH" lines; "0::PATH" is the unified hierarchy.
  std::optional<std::string> unified_path, v1_path;
  {
    std::ifstream cgroups("/proc/self/cgroup");
    std::string line;
    while (std::getline(cgroups, line)) {
      const auto first = line.find(':');
      const auto second = line.find(':', first + 1);
      if (first == std::string::npos || second == std::string::npos) continue;
      const std::string_view controllers =
          std::string_view(line).substr(first + 1, second - first - 1);
      std::string path = line.substr(second + 1);
      if (line.compare(0, first, "0") == 0 && controllers.empty()) {
        unified_path = std::move(path);
      } else if (ListHas(controllers, "cpu")) {
        v1_path = std::move(path);
      }
    }
  }
  // Mount points: "... ROOT MOUNTPOINT OPTIONS [TAGS] - FSTYPE SOURCE SUPER".
  std::optional<CpuCgroup> unified, v1;
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point, word;
    fields >> id >> parent >> device >> root >> mount_point;
    while (fields >> word && word != "-") {
    }
    std::string type, source, super;
    fields >> type >> source >> super;
    // The path in /proc/self/cgroup is seen from the hierarchy's root; a
    // container mounts only its own part of it.
    auto below = [&](const std::string& path) {
      if (root == "/") return path;
      if (path.rfind(root, 0) == 0) return path.substr(root.size());
      return path;
    };
    if (type == "cgroup2" && unified_path && !unified) {
      unified = CpuCgroup{mount_point, below(*unified_path), true};
    } else if (type == "cgroup" && v1_path && !v1 && ListHas(super, "cpu")) {
      v1 = CpuCgroup{mount_point, below(*v1_path), false};
    }
  }
  if (v1) return v1;  // a v1 `cpu` controller owns the CPU limits when mounted
  return unified;
}

// The lowest quota of the process's cgroup and its ancestors, in CPUs.
std::optional<unsigned> QuotaCpus() {
  const auto cgroup = FindCpuCgroup();
  if (!cgroup) return std::nullopt;
  std::optional<unsigned> lowest;
  std::string path = cgroup->path == "/" ? "" : cgroup->path;
  for (;;) {
    const std::string folder = cgroup->root + path;
    const std::string cpu_max =
        cgroup->unified ? FirstLine(folder + "/cpu.max")
                        : FirstLine(folder + "/cpu.cfs_quota_us") + " " +
                              FirstLine(folder + "/cpu.cfs_period_us");
    if (const auto cpus = CpusOfQuota(cpu_max)) {
      lowest = std::min(lowest.value_or(*cpus), *cpus);
    }
    if (path.empty()) break;
    path.resize(path.rfind('/'));
  }
  return lowest;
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
  if (const auto quota = QuotaCpus()) cpus = std::min(cpus, *quota);
  return std::max(1u, cpus);
}

}  // namespace util
