// Folder flushes shared by the renames they make durable: a group commit.
//
// A file renamed into a folder survives a crash only once the folder itself
// has been flushed. When many writers rename into one folder at once, each
// flushing it on its own makes them queue on the folder's lock and the
// journal for flushes that would each have covered the others. Here a flush
// covers every rename completed before it began: a writer whose rename
// completed while another writer's flush ran waits for the next flush, which
// one of the waiting writers makes for all of them.
//
// Thread safety: `AfterRename` may be called from any number of threads at
// once; it blocks on the disk, so not on I/O threads.
#ifndef ABSENSI_UTIL_FOLDER_FLUSHES_H_
#define ABSENSI_UTIL_FOLDER_FLUSHES_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "util/mutex.h"

namespace util {

class FolderFlushes {
 public:
  // `flush` makes one folder's entries durable (by default: open it and
  // fsync it, best effort).
  explicit FolderFlushes(std::function<void(const std::string&)> flush = {});

  // Returns once a flush of `folder` that began after this call has
  // finished. Call it after a rename into `folder` has completed.
  void AfterRename(const std::string& folder);

 private:
  struct Folder {
    uint64_t renamed = 0;  // renames announced, numbered in order
    uint64_t flushed = 0;  // of which covered by a finished flush
    bool flushing = false;
  };

  const std::function<void(const std::string&)> flush_;
  Mutex mutex_;
  std::condition_variable_any changed_;
  // One entry per folder ever flushed (a month folder a month), kept, since
  // waiters hold on to theirs.
  std::map<std::string, Folder, std::less<>> folders_ GUARDED_BY(mutex_);
};

}  // namespace util

#endif  // ABSENSI_UTIL_FOLDER_FLUSHES_H_
