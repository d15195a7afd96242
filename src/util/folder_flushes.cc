/*
 * Numbers each rename under a lock and holds its caller until a flush covering that number has
 * finished, one of the callers running the flush with the lock released.
 */
#include "util/folder_flushes.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace util {
namespace {

void FsyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

FolderFlushes::FolderFlushes(std::function<void(const std::string&)> flush)
    : flush_(flush ? std::move(flush) : FsyncFolder) {}

void FolderFlushes::AfterRename(const std::string& folder) {
  MutexLock lock(mutex_);
  Folder& state = folders_[folder];
  const uint64_t ticket = ++state.renamed;
  while (state.flushed < ticket) {
    if (state.flushing) {
      changed_.wait(mutex_);
      continue;
    }
    // This flush begins after every rename numbered so far completed.
    state.flushing = true;
    // Read before the lock is released: a rename numbered 6 while a flush covering 5 runs finds 5
    // < 6 and needs another flush.
    const uint64_t covers = state.renamed;
    lock.Unlock();
    flush_(folder);
    lock.Lock();
    state.flushed = covers;
    state.flushing = false;
    changed_.notify_all();
  }
}

}  // namespace util
