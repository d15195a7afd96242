#include "util/heap_release.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

namespace util {
namespace {

// The process's resident size; 0 when it cannot be read.
size_t ResidentBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long size = 0;
  unsigned long resident = 0;
  const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
  std::fclose(statm);
  if (read != 2) return 0;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

HeapReleaser::HeapReleaser(std::chrono::milliseconds interval,
                           size_t floor_bytes)
    : interval_(interval), floor_bytes_(floor_bytes) {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // The process runs on, only larger after bursts.
  }
}

HeapReleaser::~HeapReleaser() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

uint64_t HeapReleaser::releases() const {
  return releases_.load(std::memory_order_relaxed);
}

void HeapReleaser::ReleaseIfWorthIt() {
  // Free blocks and the free tops of the heaps; large blocks, mapped on
  // their own, went back when they were freed.
  const struct mallinfo2 heaps = mallinfo2();
  if (heaps.fordblks <= floor_bytes_) return;
  // Released pages still count as free: nothing to do unless pages were
  // taken again or more was freed since.
  constexpr size_t kChangeBytes = 1 << 20;
  const size_t resident = ResidentBytes();
  if (heaps.fordblks <= free_after_release_ + kChangeBytes &&
      resident <= resident_after_release_ + kChangeBytes) {
    return;
  }
  malloc_trim(0);
  free_after_release_ = heaps.fordblks;
  resident_after_release_ = ResidentBytes();
  releases_.fetch_add(1, std::memory_order_relaxed);
}

void HeapReleaser::Run() {
  MutexLock lock(mutex_);
  for (;;) {
    // Sleeps out the interval unless stopped; a spurious wake-up sleeps on.
    const auto due = std::chrono::steady_clock::now() + interval_;
    while (!stopping_ &&
           wake_.wait_until(mutex_, due) == std::cv_status::no_timeout) {
    }
    if (stopping_) return;
    lock.Unlock();
    ReleaseIfWorthIt();
    lock.Lock();
  }
}

}  // namespace util
