#include "util/allocator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#ifdef ABSENSI_JEMALLOC
#include <jemalloc/jemalloc.h>
#endif

namespace util {
namespace {

#ifdef ABSENSI_JEMALLOC

template <typename T>
T Option(const char* name) {
  T value{};
  size_t size = sizeof(value);
  EXPECT_EQ(mallctl(name, &value, &size, nullptr, 0), 0) << name;
  return value;
}

size_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stoul(line.substr(6)) << 10;
    }
  }
  return 0;
}

TEST(AllocatorTest, RunsWithTheSettingsThatGiveMemoryBack) {
  EXPECT_TRUE(Option<bool>("opt.background_thread"));
  EXPECT_TRUE(Option<bool>("background_thread"));
  EXPECT_EQ(Option<ssize_t>("opt.dirty_decay_ms"), 1000);
  EXPECT_EQ(Option<ssize_t>("opt.muzzy_decay_ms"), 0);
  EXPECT_EQ(Option<unsigned>("opt.narenas"), 4u);
}

TEST(AllocatorTest, WhatAQuietThreadFreedGoesBackToTheSystem) {
  // 64 MiB in small blocks, each touched, freed but for every 64th (so that
  // no extent is wholly free) by a thread that then only waits.
  constexpr size_t kBlock = 1 << 10;
  const size_t before = ResidentBytes();
  std::promise<void> measured;
  std::thread burst([done = measured.get_future()] {
    std::vector<void*> blocks(64 << 10);
    for (void*& block : blocks) {
      block = std::malloc(kBlock);
      std::memset(block, 1, kBlock);
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (i % 64 != 63) std::free(blocks[i]);
    }
    ReleaseThreadCache();
    done.wait();
    for (size_t i = 63; i < blocks.size(); i += 64) std::free(blocks[i]);
  });
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(8);
  size_t resident = ResidentBytes();
  // Up first, then back down by the allocator's own thread.
  bool grew = false;
  while (std::chrono::steady_clock::now() < deadline) {
    resident = ResidentBytes();
    grew = grew || resident > before + (48 << 20);
    if (grew && resident < before + (16 << 20)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(grew);
  EXPECT_LT(resident, before + (16 << 20));
  measured.set_value();
  burst.join();
}

#endif  // ABSENSI_JEMALLOC

}  // namespace
}  // namespace util
