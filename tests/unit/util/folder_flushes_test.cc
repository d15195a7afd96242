#include "util/folder_flushes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace util {
namespace {

// Writers announce renames while flushes of the folder are slow: every
// writer returns only after a flush that began after its rename, and one
// flush serves many writers.
TEST(FolderFlushesTest, EveryRenameWaitsForAFlushBegunAfterIt) {
  std::atomic<int> clock{0};  // orders renames and flush starts and ends
  std::mutex mutex;
  struct Flush {
    int began, ended;
  };
  std::vector<Flush> flushes;
  std::atomic<int> flushing{0};
  bool overlapped = false;
  FolderFlushes shared([&](const std::string& folder) {
    EXPECT_EQ(folder, "/photos/202701/");
    if (++flushing > 1) overlapped = true;
    const int began = ++clock;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int ended = ++clock;
    --flushing;
    std::lock_guard<std::mutex> lock(mutex);
    flushes.push_back({began, ended});
  });

  constexpr int kWriters = 16, kRenames = 10;
  std::vector<std::thread> writers;
  std::atomic<int> unserved{0};
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&] {
      for (int i = 0; i < kRenames; ++i) {
        const int renamed = ++clock;
        shared.AfterRename("/photos/202701/");
        const int returned = ++clock;
        std::lock_guard<std::mutex> lock(mutex);
        bool served = false;
        for (const Flush& flush : flushes) {
          served |= flush.began > renamed && flush.ended < returned;
        }
        if (!served) ++unserved;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(unserved.load(), 0);
  EXPECT_FALSE(overlapped) << "two flushes of one folder ran at once";
  EXPECT_LT(flushes.size(), size_t{kWriters * kRenames});
}

// Folders are flushed apart: a rename waits for its own folder only.
TEST(FolderFlushesTest, FoldersAreFlushedApart) {
  std::mutex mutex;
  std::vector<std::string> flushed;
  FolderFlushes shared([&](const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex);
    flushed.push_back(folder);
  });
  shared.AfterRename("a/");
  shared.AfterRename("b/");
  shared.AfterRename("a/");
  EXPECT_EQ(flushed, (std::vector<std::string>{"a/", "b/", "a/"}));
}

}  // namespace
}  // namespace util
