#include "util/allocator.h"

#ifdef ABSENSI_JEMALLOC
#include <jemalloc/jemalloc.h>

// Read by jemalloc when the process starts, before MALLOC_CONF (which an
// operator may still set to change any of these):
// - background_thread: a thread of the allocator purges unused pages, so
//   that a process gone quiet shrinks too, not only one that allocates;
// - dirty_decay_ms: pages unused for about a second go back to the system
//   (madvise); muzzy_decay_ms 0 skips the lazy second stage, whose pages
//   would still count as resident until the kernel needs them;
// - narenas: four arenas for the hundred-odd threads (a thread's arena is
//   picked for it), as few as keep lock contention out of the profile.
extern "C" {
const char* malloc_conf =
    "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0,narenas:4";
}
#endif

namespace util {

void ReleaseThreadCache() {
#ifdef ABSENSI_JEMALLOC
  mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
#endif
}

}  // namespace util
