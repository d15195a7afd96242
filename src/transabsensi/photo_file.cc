#include "transabsensi/photo_file.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "util/file.h"

namespace transabsensi {
namespace {

util::Error SystemError(std::string_view operation, std::string_view path,
                        int error) {
  return util::MakeError(
      fmt::format("{} {}: {}", operation, path,
                  std::error_code(error, std::system_category()).message()));
}

bool IsFolder(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// `path` without its trailing slashes ("/" stays).
std::string_view TrimSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

util::Status MakeFolderWithParents(const std::string& folder) {
  const std::string trimmed(TrimSlashes(folder));
  struct stat status;
  if (::stat(trimmed.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return util::OkStatus();
    return SystemError("mkdir", folder, ENOTDIR);
  }
  const size_t slash = trimmed.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    util::Status parent = MakeFolderWithParents(
        std::string(TrimSlashes(trimmed.substr(0, slash))));
    if (!parent.ok()) return parent;
  }
  if (::mkdir(folder.c_str(), 0777) != 0) {
    const int error = errno;
    // Another recording may have made it in the meantime.
    if (IsFolder(trimmed)) return util::OkStatus();
    return SystemError("mkdir", folder, error);
  }
  return util::OkStatus();
}

// A name for the temporary file that no other writer picks: the thread id
// keeps this host's writers apart, the random part other hosts sharing the
// folder. Hidden, so that folder listings pass it by.
std::string TemporaryName(std::string_view folder, std::string_view base) {
  uint64_t random = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&random), sizeof random);
  return fmt::format("{}.{}.{}-{:016x}.tmp", folder, base, ::gettid(), random);
}

// Makes a rename in `folder` durable too; best effort, the file itself is
// already on stable storage.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

util::Status EnsureFolder(const std::string& folder) {
  struct stat status;
  if (::stat(folder.c_str(), &status) == 0 || errno != ENOENT) {
    return util::OkStatus();
  }
  return MakeFolderWithParents(folder);
}

util::Status WriteFileAtomically(const std::string& path,
                                 std::string_view bytes) {
  const size_t slash = path.rfind('/');
  const std::string_view folder =
      slash == std::string::npos ? std::string_view()
                                 : std::string_view(path).substr(0, slash + 1);
  const std::string_view base = std::string_view(path).substr(folder.size());

  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = TemporaryName(folder, base);
    fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 8)) {
      return SystemError("open", path, errno);
    }
  }
  auto fail = [&](std::string_view operation, int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return util::Status(SystemError(operation, path, error));
  };
  if (const int error = util::WriteAll(fd, bytes); error != 0) {
    return fail("write", error);
  }
  if (::fsync(fd) != 0) return fail("sync", errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    return fail("rename", errno);
  }
  ::close(fd);  // the bytes are on disk; a late close error changes nothing
  SyncFolder(folder.empty() ? std::string(".") : std::string(folder));
  return util::OkStatus();
}

}  // namespace transabsensi
