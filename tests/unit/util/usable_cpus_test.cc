#include "util/usable_cpus.h"

#include <sched.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(CpusOfQuotaTest, RoundsTheQuotaUpAndIgnoresWhatIsNotOne) {
  struct Case {
    std::string cpu_max;
    std::optional<unsigned> cpus;
  };
  const std::vector<Case> cases = {
      {"200000 100000\n", 2u},  // two CPUs, as the kernel writes it
      {"150000 100000", 2u},    // one and a half: rounded up
      {"50000 100000", 1u},     // half a CPU: still one thread
      {"1000 100000", 1u},          {"max 100000\n", std::nullopt},  // no quota
      {"", std::nullopt},           {"200000", std::nullopt},
      {"200000 0", std::nullopt},   {"-1 100000", std::nullopt},
      {"2e5 100000", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CpusOfQuota(c.cpu_max), c.cpus) << "cpu.max: " << c.cpu_max;
  }
}

// The count follows the thread's affinity mask, not the machine's cores.
TEST(UsableCpusTest, FollowsTheAffinityMask) {
  cpu_set_t own;
  ASSERT_EQ(sched_getaffinity(0, sizeof(own), &own), 0);
  const unsigned unpinned = UsableCpus();
  EXPECT_GE(unpinned, 1u);
  EXPECT_LE(unpinned, static_cast<unsigned>(CPU_COUNT(&own)));

  // The first one or two CPUs of the mask, set on a thread of its own so
  // that the test's own thread keeps its mask.
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE && allowed.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &own)) allowed.push_back(cpu);
  }
  for (size_t count = 1; count <= allowed.size(); ++count) {
    std::optional<unsigned> seen;
    std::thread([&] {
      cpu_set_t pinned;
      CPU_ZERO(&pinned);
      for (size_t i = 0; i < count; ++i) CPU_SET(allowed[i], &pinned);
      if (sched_setaffinity(0, sizeof(pinned), &pinned) == 0) {
        seen = UsableCpus();
      }
    }).join();
    ASSERT_TRUE(seen.has_value());
    // A cgroup quota below the mask may lower it further, never raise it.
    EXPECT_LE(*seen, count);
    EXPECT_EQ(*seen, std::min<unsigned>(count, unpinned)) << count;
  }
}

}  // namespace
}  // namespace util
