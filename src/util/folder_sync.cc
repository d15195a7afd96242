/*
 * Numbers the flushes of each folder so that a caller can tell which is the first to begin after
 * it arrived. It waits for that flush or runs it itself with the lock released, so others can join
 * meanwhile. The last caller out removes the folder's entry.
 */
#include "util/folder_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace util {
namespace {

Status SyncError(const std::string& folder, int error) {
  return MakeError(
      fmt::format("sync {}: {}", folder,
                  std::error_code(error, std::system_category()).message()));
}

}  // namespace

FolderSync::FolderSync() : FolderSync(&FlushFolder) {}

FolderSync::FolderSync(Flush flush) : flush_(std::move(flush)) {}

Status FolderSync::FlushFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SyncError(folder, errno);
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (error != 0 && error != EINVAL) return SyncError(folder, error);
  return OkStatus();
}

Status FolderSync::Sync(const std::string& folder) {
  MutexLock lock(mutex_);
  Folder& state = folders_.try_emplace(folder).first->second;
  ++state.callers;
  // The flush running now may have begun before the caller's rename: only
  // the next one counts.
  const uint64_t needed = state.started + 1;
  // With flush 4 running, a caller needs 5; once 4 ends, the first caller to get the lock runs 5
  // and the others wait for it.
  while (state.finished < needed) {
    if (state.flushing) {
      ended_.wait(mutex_);
      continue;
    }
    state.flushing = true;
    const uint64_t number = ++state.started;
    lock.Unlock();
    Status outcome = flush_(folder);
    lock.Lock();
    state.finished = number;
    state.outcome = std::move(outcome);
    state.flushing = false;
    ended_.notify_all();
  }
  // Copied under the lock and before the erase, which destroys the entry `state` refers to.
  Status outcome = state.outcome;
  if (--state.callers == 0) folders_.erase(folder);
  return outcome;
}

size_t FolderSync::Callers(const std::string& folder) const {
  MutexLock lock(mutex_);
  const auto found = folders_.find(folder);
  return found == folders_.end() ? 0 : found->second.callers;
}

}  // namespace util
