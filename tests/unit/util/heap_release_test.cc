#include "util/heap_release.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/sanitizers.h"

namespace util {
namespace {

size_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stoul(line.substr(6)) << 10;
    }
  }
  return 0;
}

TEST(HeapReleaserTest, ReleasesFreedBlocksOnceMoreThanTheFloorIsFree) {
  if (testing_support::kAddressSanitizer) {
    GTEST_SKIP() << "the sanitizer's allocator keeps heaps of its own";
  }
  // 64 MiB in blocks small enough to come from the heap, each touched.
  constexpr size_t kBlock = 16 << 10;
  std::vector<void*> blocks(4096);
  for (void*& block : blocks) {
    block = std::malloc(kBlock);
    std::memset(block, 1, kBlock);
  }
  auto free_where = [&](auto condition) {
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (blocks[i] != nullptr && condition(i)) {
        std::free(blocks[i]);
        blocks[i] = nullptr;
      }
    }
  };

  HeapReleaser releaser(std::chrono::milliseconds(10), 24 << 20);
  // A quarter free, under the floor: kept for reuse.
  free_where([](size_t i) { return i % 4 == 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(releaser.releases(), 0u);

  // All but every sixteenth free, so that no heap top can shrink: the free
  // pages go back, and are not released again while nothing changes.
  const size_t before = ResidentBytes();
  free_where([](size_t i) { return i % 16 != 15; });
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((releaser.releases() == 0 || ResidentBytes() + (32 << 20) > before) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LE(ResidentBytes() + (32 << 20), before);
  const uint64_t releases = releaser.releases();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(releaser.releases(), releases);
  free_where([](size_t) { return true; });
}

}  // namespace
}  // namespace util
