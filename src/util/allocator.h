// The process's memory allocator, and the one call it needs from the code.
//
// The service runs on jemalloc, set up (allocator.cc) to give memory back by
// itself: a background thread of the allocator returns pages freed more
// than a second ago to the system, so the process shrinks back after a
// burst (a flood of large requests, thousands of connections closing).
// Blocks of one size class share pages only with blocks of that class, so a
// small block that lives on (the I/O loop keeps a record for every
// descriptor it ever watched, for reuse) keeps no other memory resident.
// Four arenas shared by all threads keep photo-sized peaks near what is in
// use.
//
// Each thread also caches some of the blocks it freed, for its next
// allocations; those go back to the arenas only when that same thread
// allocates again. A thread that may go quiet after a burst (an I/O thread,
// a worker waiting for tasks) calls ReleaseThreadCache now and then.
//
// Builds without jemalloc (under the sanitizers, which bring an allocator
// of their own) keep their allocator's defaults, and ReleaseThreadCache
// does nothing.
//
// Thread safety: ReleaseThreadCache acts on the calling thread's cache only
// and may be called from any thread.
#ifndef ABSENSI_UTIL_ALLOCATOR_H_
#define ABSENSI_UTIL_ALLOCATOR_H_

namespace util {

// Hands the blocks that the calling thread keeps cached back to the shared
// arenas, whose unused pages then go back to the system.
void ReleaseThreadCache();

}  // namespace util

#endif  // ABSENSI_UTIL_ALLOCATOR_H_
