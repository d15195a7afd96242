#include "util/file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace util {

Result<std::string> ReadFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return MakeError("open " + path + ": " + std::strerror(errno));

  std::string content;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    content.reserve(static_cast<size_t>(info.st_size));
  }
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    int error = errno;
    ::close(fd);
    return MakeError("read " + path + ": " + std::strerror(error));
  }
  ::close(fd);
  return content;
}

std::optional<std::string> ReadFileIfCached(const std::string& path) {
  // Every component of the name from the lookup cache, or EAGAIN;
  // O_NONBLOCK so that a FIFO does not wait for a writer. Kernels without
  // openat2 (ENOSYS) or this flag (EINVAL) take the slow road every time.
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  how.resolve = RESOLVE_CACHED;
  const int fd = static_cast<int>(
      ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
  if (fd < 0) return std::nullopt;

  std::optional<std::string> content;
  // The attributes as cached: a network file system asks its server for
  // nothing.
  struct statx info;
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC,
              STATX_TYPE | STATX_SIZE, &info) == 0 &&
      S_ISREG(info.stx_mode)) {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(info.stx_size));
    char buffer[16384];
    for (;;) {
      iovec chunk{buffer, sizeof buffer};
      // RWF_NOWAIT: EAGAIN instead of waiting for pages not yet cached.
      ssize_t n = ::preadv2(fd, &chunk, 1, -1, RWF_NOWAIT);
      if (n > 0) {
        bytes.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) content = std::move(bytes);
      break;
    }
  }
  ::close(fd);
  return content;
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // A write that takes nothing would repeat forever.
    if (written <= 0) return written < 0 ? errno : EIO;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

}  // namespace util
