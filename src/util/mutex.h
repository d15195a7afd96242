// A mutex that clang's thread-safety analysis can follow.
//
// State guarded by a mutex is declared `GUARDED_BY(mutex_)`, and functions
// that expect the caller to hold it `REQUIRES(mutex_)`; the clang build
// (-Wthread-safety) then refuses code that touches such state without the
// lock. Other compilers see plain attributes-free declarations.
//
//   util::Mutex mutex_;
//   int open_ GUARDED_BY(mutex_) = 0;
//   ...
//   util::MutexLock lock(mutex_);  // held until the end of the scope,
//   lock.Unlock();                 // or given up and taken again by hand
//   lock.Lock();
//
// `Mutex` is a standard lockable, so `std::condition_variable_any` waits on
// it (the analysis does not see the unlock inside the wait, which gives the
// lock back before it returns).
//
// Thread safety: as std::mutex.
#ifndef ABSENSI_UTIL_MUTEX_H_
#define ABSENSI_UTIL_MUTEX_H_

#include <pthread.h>

#include <mutex>

#if defined(__clang__)
#define ABSENSI_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ABSENSI_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ABSENSI_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ABSENSI_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ABSENSI_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ABSENSI_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) \
  ABSENSI_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ABSENSI_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) ABSENSI_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ABSENSI_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS \
  ABSENSI_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace util {

class CAPABILITY("mutex") Mutex {
 public:
  // For a lock that many threads take for a few instructions each: one
  // that finds it held spins briefly before it sleeps, which saves both
  // sides a system call when the holder is about to let go.
  struct Spinning {};

  Mutex() = default;
  explicit Mutex(Spinning) : mutex_(PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP) {}
  ~Mutex() { pthread_mutex_destroy(&mutex_); }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { pthread_mutex_lock(&mutex_); }
  void unlock() RELEASE() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

// Holds `mutex` from construction to destruction, except between an
// `Unlock` and the next `Lock`.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) {
    mutex_.lock();
  }
  ~MutexLock() RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Lock() ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }
  void Unlock() RELEASE() {
    mutex_.unlock();
    held_ = false;
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

}  // namespace util

#endif  // ABSENSI_UTIL_MUTEX_H_
