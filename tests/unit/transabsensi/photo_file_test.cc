#include "transabsensi/photo_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace transabsensi {
namespace {

namespace fs = std::filesystem;

class PhotoFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("absensi-photo-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    saved_mask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(saved_mask_);
    fs::remove_all(root_);
  }

  std::string Path(const std::string& relative) const {
    return (root_ / relative).string();
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  static mode_t Mode(const std::string& path) {
    struct stat status;
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
  }

  // Entries of `folder` other than `keep`: what a failed write left behind.
  static std::vector<std::string> Others(const std::string& folder,
                                         const std::string& keep = "") {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename() != keep) {
        names.push_back(entry.path().filename());
      }
    }
    return names;
  }

  fs::path root_;
  mode_t saved_mask_ = 0;
};

TEST_F(PhotoFileTest, FolderMadeWithParentsUnderTheUmask) {
  const std::string folder = Path("doc/selfie_attachment/202403/");
  ASSERT_TRUE(EnsureFolder(folder).ok());
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(Mode(folder), 0755u);
  EXPECT_EQ(Mode(Path("doc")), 0755u);
  EXPECT_TRUE(EnsureFolder(folder).ok());  // already there
}

TEST_F(PhotoFileTest, FolderMadeByManyAtOnce) {
  const std::string folder = Path("a/b/c/d/");
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      if (!EnsureFolder(folder).ok()) ++failures;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(PhotoFileTest, FolderFailures) {
  std::ofstream(Path("file")) << "x";
  // A parent that is a file: the status query does not say "missing", so
  // nothing is tried; the photo's open fails later.
  EXPECT_TRUE(EnsureFolder(Path("file/sub/")).ok());
  // A missing folder whose parents cannot be made.
  util::Status status = EnsureFolder("/proc/absensi-no-such/sub/");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message.rfind("mkdir /proc/absensi-no-such: ", 0),
            0u)
      << status.error().message;
}

TEST_F(PhotoFileTest, WritesWholeReplacesAndKeepsTheMode) {
  const std::string path = Path("photo.jpg");
  const std::string bytes("\xff\xd8\xff\x00jpeg\x00", 9);
  ASSERT_TRUE(WriteFileAtomically(path, bytes).ok());
  EXPECT_EQ(Read(path), bytes);
  EXPECT_EQ(Mode(path), 0644u);
  ASSERT_TRUE(WriteFileAtomically(path, "").ok());
  EXPECT_EQ(Read(path), "");
  EXPECT_TRUE(Others(root_.string(), "photo.jpg").empty());
}

TEST_F(PhotoFileTest, FailuresLeaveNoTemporaryFileAndTheOldPhoto) {
  // No such folder.
  util::Status status = WriteFileAtomically(Path("missing/p.jpg"), "x");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message,
            "open " + Path("missing/p.jpg") + ": No such file or directory");

  // The name is taken by a folder that holds something: the rename fails.
  fs::create_directories(Path("taken.jpg/inside"));
  status = WriteFileAtomically(Path("taken.jpg"), "x");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(
      status.error().message.rfind("rename " + Path("taken.jpg") + ": ", 0), 0u)
      << status.error().message;
  EXPECT_TRUE(Others(root_.string(), "taken.jpg").empty());

  // A write cut short by the file size limit: the earlier photo stays whole.
  const std::string path = Path("p.jpg");
  ASSERT_TRUE(WriteFileAtomically(path, "old").ok());
  struct rlimit saved;
  ::getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  small.rlim_cur = 16;
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  ::setrlimit(RLIMIT_FSIZE, &small);
  status = WriteFileAtomically(path, std::string(100, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "write " + path + ": File too large");
  EXPECT_EQ(Read(path), "old");
  EXPECT_EQ(Others(root_.string(), "p.jpg"),
            std::vector<std::string>{"taken.jpg"});
}

TEST_F(PhotoFileTest, ReadersSeeOnlyWholePhotosWhileWritersRace) {
  const std::string path = Path("race.jpg");
  std::vector<std::string> versions;
  for (char c = 'a'; c < 'a' + 8; ++c) {
    versions.push_back(std::string(64 * 1024 + c, c));
  }
  ASSERT_TRUE(WriteFileAtomically(path, versions[0]).ok());
  std::atomic<bool> done = false;
  std::atomic<int> torn = 0;
  std::thread reader([&] {
    while (!done) {
      const std::string seen = Read(path);
      bool whole = false;
      for (const auto& version : versions) whole = whole || seen == version;
      if (!whole) ++torn;
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failures = 0;
  for (const auto& version : versions) {
    writers.emplace_back([&, version] {
      for (int i = 0; i < 20; ++i) {
        if (!WriteFileAtomically(path, version).ok()) ++failures;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_TRUE(Others(root_.string(), "race.jpg").empty());
}

TEST_F(PhotoFileTest, ManyWritersOfOneFolderAllLandWholeWithSharedFlushes) {
  // As a busy second of recordings: 32 writers, 16 photos each, into one
  // folder, some names written by two writers at once.
  const std::string folder = Path("202403/");
  ASSERT_TRUE(EnsureFolder(folder).ok());
  int flushes = 0;
  std::mutex flushes_mutex;
  util::FolderSync folders([&](const std::string& name) {
    {
      std::lock_guard<std::mutex> lock(flushes_mutex);
      ++flushes;
    }
    return util::FolderSync::FlushFolder(name);
  });
  auto name = [&](int writer, int i) {
    return folder + "p" + std::to_string(writer / 2) + "_" + std::to_string(i) +
           ".jpg";
  };
  auto bytes = [](int writer, int i) {
    return std::string(20000 + 7 * i, static_cast<char>('a' + writer % 26));
  };
  std::vector<std::thread> writers;
  std::atomic<int> failures = 0;
  for (int writer = 0; writer < 32; ++writer) {
    writers.emplace_back([&, writer] {
      for (int i = 0; i < 16; ++i) {
        if (!WriteFileAtomically(name(writer, i), bytes(writer, i), &folders)
                 .ok()) {
          ++failures;
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures, 0);
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    ++files;
    const std::string seen = Read(entry.path());
    // Whole: one of the two writers' bytes for that name.
    const std::string file = entry.path().filename();
    const int pair = std::stoi(file.substr(1));
    const int i = std::stoi(file.substr(file.find('_') + 1));
    EXPECT_TRUE(seen == bytes(2 * pair, i) || seen == bytes(2 * pair + 1, i))
        << file;
  }
  EXPECT_EQ(files, 16u * 16u);  // and no temporary file left
  EXPECT_GE(flushes, 1);
  EXPECT_LE(flushes, 32 * 16);
  EXPECT_EQ(folders.Callers(folder), 0u);
}

TEST_F(PhotoFileTest, AFailedFolderFlushIsReportedAndThePhotoStays) {
  util::FolderSync failing([](const std::string& folder) -> util::Status {
    return util::MakeError("sync " + folder + ": Input/output error");
  });
  const std::string path = Path("p.jpg");
  util::Status status = WriteFileAtomically(path, "new", &failing);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message,
            "sync " + root_.string() + "/: Input/output error");
  EXPECT_EQ(Read(path), "new");
  EXPECT_TRUE(Others(root_.string(), "p.jpg").empty());
}

}  // namespace
}  // namespace transabsensi
