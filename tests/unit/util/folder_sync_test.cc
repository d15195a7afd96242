#include "util/folder_sync.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace util {
namespace {

// A flush that waits, once begun, until the test lets it end, with the
// outcome the test gives it; the test sees how many have begun.
class GatedFlush {
 public:
  FolderSync::Flush AsFlush() {
    return [this](const std::string&) {
      std::unique_lock<std::mutex> lock(mutex_);
      const int number = ++begun_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_ >= number; });
      return outcomes_[number - 1];
    };
  }
  void WaitUntilBegun(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return begun_ >= count; });
  }
  // Lets flush `number` (from 1) end with `outcome`.
  void Release(int number, Status outcome = OkStatus()) {
    std::lock_guard<std::mutex> lock(mutex_);
    outcomes_.resize(number);
    outcomes_[number - 1] = std::move(outcome);
    released_ = number;
    changed_.notify_all();
  }
  int begun() {
    std::lock_guard<std::mutex> lock(mutex_);
    return begun_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int begun_ = 0;
  int released_ = 0;
  std::vector<Status> outcomes_;
};

// A caller of `Sync` on a thread of its own.
class Caller {
 public:
  Caller(FolderSync& sync, const std::string& folder)
      : thread_([this, &sync, folder] {
          Status outcome = sync.Sync(folder);
          std::lock_guard<std::mutex> lock(mutex_);
          outcome_ = std::move(outcome);
        }) {}
  ~Caller() {
    if (thread_.joinable()) thread_.join();
  }
  bool returned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outcome_.has_value();
  }
  Status Join() {
    thread_.join();
    return *outcome_;
  }

 private:
  std::mutex mutex_;
  std::optional<Status> outcome_;
  std::thread thread_;
};

void WaitForCallers(FolderSync& sync, const std::string& folder, size_t n) {
  while (sync.Callers(folder) < n) std::this_thread::yield();
}

TEST(FolderSyncTest, ACallerWaitsForAFlushThatBeganAfterItAsked) {
  GatedFlush gate;
  FolderSync sync(gate.AsFlush());

  Caller first(sync, "/photos/");
  gate.WaitUntilBegun(1);
  // Flush 1 runs; this caller's rename came after it began.
  Caller second(sync, "/photos/");
  WaitForCallers(sync, "/photos/", 2);
  gate.Release(1);
  EXPECT_TRUE(first.Join().ok());

  // Flush 1 has ended, yet the second caller needs flush 2, which it runs.
  gate.WaitUntilBegun(2);
  EXPECT_FALSE(second.returned());
  gate.Release(2);
  EXPECT_TRUE(second.Join().ok());
  EXPECT_EQ(gate.begun(), 2);
  EXPECT_EQ(sync.Callers("/photos/"), 0u);
}

TEST(FolderSyncTest, CallersArrivingDuringAFlushShareTheNextAndItsOutcome) {
  GatedFlush gate;
  FolderSync sync(gate.AsFlush());

  Caller leader(sync, "/photos/");
  gate.WaitUntilBegun(1);
  std::vector<std::unique_ptr<Caller>> group;
  for (int i = 0; i < 8; ++i) {
    group.push_back(std::make_unique<Caller>(sync, "/photos/"));
  }
  WaitForCallers(sync, "/photos/", 9);
  gate.Release(1);
  gate.WaitUntilBegun(2);
  gate.Release(2, MakeError("sync /photos/: Input/output error"));
  EXPECT_TRUE(leader.Join().ok());
  // One flush for all eight, its failure reported to each.
  for (auto& caller : group) {
    Status outcome = caller->Join();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message, "sync /photos/: Input/output error");
  }
  EXPECT_EQ(gate.begun(), 2);
}

TEST(FolderSyncTest, FoldersAreFlushedApart) {
  GatedFlush gate;
  FolderSync sync(gate.AsFlush());
  Caller a(sync, "/photos/202403/");
  gate.WaitUntilBegun(1);
  // Another folder does not wait for the first one's flush.
  Caller b(sync, "/photos/202404/");
  gate.WaitUntilBegun(2);
  gate.Release(2);
  EXPECT_TRUE(a.Join().ok());
  EXPECT_TRUE(b.Join().ok());
}

TEST(FolderSyncTest, FlushFolderOnRealFolders) {
  const std::string folder = ::testing::TempDir();
  EXPECT_TRUE(FolderSync::FlushFolder(folder).ok());
  FolderSync sync;
  EXPECT_TRUE(sync.Sync(folder).ok());
  Status missing = sync.Sync("/proc/absensi-no-such-folder/");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            "sync /proc/absensi-no-such-folder/: No such file or directory");
}

}  // namespace
}  // namespace util
