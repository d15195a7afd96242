#include "transabsensi/photo_file.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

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

// Writes all of `bytes` to `fd` and flushes them to stable storage.
util::Status WriteAndFlush(int fd, const std::string& path,
                           std::string_view bytes) {
  if (const int error = util::WriteAll(fd, bytes); error != 0) {
    return SystemError("write", path, error);
  }
  if (::fsync(fd) != 0) return SystemError("sync", path, errno);
  return util::OkStatus();
}

// Where the kernel or the file system offers no unnamed files.
bool NoUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR;
}

// `bytes` in a new file, flushed, under a hidden temporary name in `folder`
// (`folder_path` for the calls); that name, or the error of the step that
// failed, with nothing left behind.
util::Result<std::string> WriteHiddenFile(const std::string& folder_path,
                                          std::string_view folder,
                                          std::string_view base,
                                          const std::string& path,
                                          std::string_view bytes) {
  int fd = ::open(folder_path.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
  if (fd < 0 && !NoUnnamedFiles(errno)) {
    return SystemError("open", path, errno);
  }
  if (fd >= 0) {
    if (util::Status written = WriteAndFlush(fd, path, bytes); !written.ok()) {
      ::close(fd);
      return std::move(written).error();
    }
    const std::string self = fmt::format("/proc/self/fd/{}", fd);
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::string temporary = TemporaryName(folder, base);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(),
                   AT_SYMLINK_FOLLOW) == 0) {
        ::close(fd);
        return temporary;
      }
      if (errno != EEXIST) break;
    }
    // It cannot be named here (no /proc, say): written again below under
    // its name from the start.
    ::close(fd);
    fd = -1;
  }

  std::string temporary;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = TemporaryName(folder, base);
    fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 8)) {
      return SystemError("open", path, errno);
    }
  }
  util::Status written = WriteAndFlush(fd, path, bytes);
  ::close(fd);  // the bytes are on disk; a late close error changes nothing
  if (!written.ok()) {
    ::unlink(temporary.c_str());
    return std::move(written).error();
  }
  return temporary;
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
                                 std::string_view bytes,
                                 util::FolderSync* folders) {
  const size_t slash = path.rfind('/');
  const std::string_view folder =
      slash == std::string::npos ? std::string_view()
                                 : std::string_view(path).substr(0, slash + 1);
  const std::string_view base = std::string_view(path).substr(folder.size());
  const std::string folder_path =
      folder.empty() ? std::string(".") : std::string(folder);

  util::Result<std::string> temporary =
      WriteHiddenFile(folder_path, folder, base, path, bytes);
  if (!temporary.ok()) return std::move(temporary).error();
  if (::rename(temporary->c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary->c_str());
    return SystemError("rename", path, error);
  }
  // The new name is durable only once the folder is.
  return folders != nullptr ? folders->Sync(folder_path)
                            : util::FolderSync::FlushFolder(folder_path);
}

}  // namespace transabsensi
