// Gives the memory that malloc holds free back to the system, now and then.
//
// glibc's malloc keeps freed blocks inside its heaps for reuse and returns
// only the free top of a heap, so after a burst (large requests, many
// answers queued for a slow client) the process would stay as large as it
// was at its peak. A thread of the releaser looks at the heaps once an
// interval and, when their free part is over a floor, has malloc hand the
// free pages back (malloc_trim). Released pages still count as free, so a
// release is repeated only once the free part or the resident size has
// grown since, by 1 MiB or more: an idle process is left alone, and one
// under load gives back at most what it took again within the interval,
// which costs it a few page faults.
//
// Thread safety: one releaser per process, made and destroyed by one
// thread; its own thread only calls into malloc.
#ifndef ABSENSI_UTIL_HEAP_RELEASE_H_
#define ABSENSI_UTIL_HEAP_RELEASE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "util/mutex.h"

namespace util {

class HeapReleaser {
 public:
  static constexpr std::chrono::milliseconds kInterval{1000};
  static constexpr size_t kFloorBytes = 4 << 20;

  // Starts the thread; without one (none can be made) nothing is released.
  explicit HeapReleaser(std::chrono::milliseconds interval = kInterval,
                        size_t floor_bytes = kFloorBytes);
  // Stops and joins the thread.
  ~HeapReleaser();
  HeapReleaser(const HeapReleaser&) = delete;
  HeapReleaser& operator=(const HeapReleaser&) = delete;

  // How many releases were made so far.
  uint64_t releases() const;

 private:
  void Run();
  void ReleaseIfWorthIt();

  const std::chrono::milliseconds interval_;
  const size_t floor_bytes_;
  Mutex mutex_;
  std::condition_variable_any wake_;
  bool stopping_ GUARDED_BY(mutex_) = false;
  // The releaser thread's own: the free and resident bytes after its last
  // release.
  size_t free_after_release_ = 0;
  size_t resident_after_release_ = 0;
  std::atomic<uint64_t> releases_{0};
  std::thread thread_;
};

}  // namespace util

#endif  // ABSENSI_UTIL_HEAP_RELEASE_H_
