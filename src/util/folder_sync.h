// Folder flushes shared by the writers of one folder (a group commit).
//
// A file renamed into a folder is durable only once the folder itself has
// been flushed. Writers that rename into one folder at about the same time
// need not each flush it: `Sync` returns once a flush of the folder that
// began after the call began has ended, and while one flush runs, every
// caller that arrives waits for the next, which one of them then runs for
// all. Each caller is thus answered only after a flush that began after its
// rename; a folder sees at most one flush at a time, and a burst of N
// writers costs about two flushes instead of N.
//
// Thread safety: any number of threads may call `Sync`, for one folder or
// many; callers block (they belong on worker threads, not I/O threads).
#ifndef ABSENSI_UTIL_FOLDER_SYNC_H_
#define ABSENSI_UTIL_FOLDER_SYNC_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "util/mutex.h"
#include "util/result.h"

namespace util {

class FolderSync {
 public:
  // Flushes one folder to stable storage; the error names the step.
  using Flush = std::function<Status(const std::string& folder)>;

  // Flushes with `FlushFolder`.
  FolderSync();
  // For tests: another flush, e.g. one that waits to be let go.
  explicit FolderSync(Flush flush);
  FolderSync(const FolderSync&) = delete;
  FolderSync& operator=(const FolderSync&) = delete;

  // Returns once a flush of `folder` that began after this call has ended,
  // with that flush's outcome (the latest one when several have ended).
  Status Sync(const std::string& folder) EXCLUDES(mutex_);

  // How many callers are inside `Sync` for `folder` now.
  size_t Callers(const std::string& folder) const EXCLUDES(mutex_);

  // One flush of `folder` by the calling thread: open, fsync, close. A file
  // system that cannot flush folders ("Invalid argument") is no failure.
  // Errors read "sync <folder>: <system message>".
  static Status FlushFolder(const std::string& folder);

 private:
  struct Folder {
    uint64_t started = 0;   // flushes begun, the one running included
    uint64_t finished = 0;  // the number of the latest flush that ended
    bool flushing = false;
    Status outcome;  // of flush `finished`
    size_t callers = 0;
  };

  const Flush flush_;
  mutable Mutex mutex_;
  std::condition_variable_any ended_;
  // Only folders with callers inside `Sync`.
  std::map<std::string, Folder, std::less<>> folders_ GUARDED_BY(mutex_);
};

}  // namespace util

#endif  // ABSENSI_UTIL_FOLDER_SYNC_H_
