#include "util/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace util {
namespace {

// Whether this kernel looks names up from its cache alone (5.12 and later);
// older ones make every read take the slow road, which the tests cannot
// tell from a fault.
bool KernelResolvesCached() {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC;
  how.resolve = RESOLVE_CACHED;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
  if (fd >= 0) ::close(static_cast<int>(fd));
  return fd >= 0 || (errno != ENOSYS && errno != EINVAL);
}

class ReadFileIfCachedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!KernelResolvesCached()) GTEST_SKIP() << "no cached lookups here";
    char name[] = "/tmp/file_test.XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::string dir_;
};

TEST_F(ReadFileIfCachedTest, ReadsWhatReadFileReads) {
  std::string large(40000, 'x');
  for (size_t i = 0; i < large.size(); i += 7) large[i] = static_cast<char>(i);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"a key file", "-----BEGIN RSA PRIVATE KEY-----\nQUJD\n"},
      {"several reads' worth, with NULs", large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write("f", c.bytes);
    ASSERT_EQ(ReadFile(path).value(), c.bytes);  // also brings it into cache
    std::optional<std::string> cached = ReadFileIfCached(path);
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(*cached, c.bytes);
  }
}

// Whatever it does not read, ReadFile reads or names the error of; a FIFO
// without a writer must not hold the calling I/O thread.
TEST_F(ReadFileIfCachedTest, LeavesToReadFileWhatItCannotReadAtOnce) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path :
       {dir_ + "/missing", dir_, fifo, std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(ReadFileIfCached(path).has_value());
  }
}

TEST_F(ReadFileIfCachedTest, DoesNotWaitForPagesOnDisk) {
  const std::string path = Write("cold", std::string(1 << 20, 'k'));
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fsync(fd), 0);
  ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  // Only a file system that can drop the pages shows anything.
  void* map = ::mmap(nullptr, 1 << 20, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  std::vector<unsigned char> resident((1 << 20) / ::getpagesize());
  ASSERT_EQ(::mincore(map, 1 << 20, resident.data()), 0);
  ::munmap(map, 1 << 20);
  ::close(fd);
  if (resident[0] & 1) GTEST_SKIP() << "pages stay cached on this file system";
  EXPECT_FALSE(ReadFileIfCached(path).has_value());
}

}  // namespace
}  // namespace util
