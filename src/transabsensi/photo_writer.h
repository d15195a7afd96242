// Where the photos of recordings are written: threads of their own, and
// folder flushes shared by the recordings of one folder.
//
// A photo waits on the disk twice, for the file's flush and the folder's.
// On the database's threads (64 or more) every recording of a busy second
// would create, rename and flush in the same month folder at once, and the
// kernel's lock of that folder would be fought over by as many threads as
// the database has connections. The writes run instead on a pool sized to
// the CPUs: enough threads for the flushes that wait on the disk, too few
// to crowd one folder. Recordings that renamed into a folder while one of
// its flushes ran share the next one (util/folder_sync.h); each is still
// answered only once its photo and its folder are on stable storage.
//
// Thread safety: `Store` may be called from any number of threads and
// fibers at once; it blocks (or parks its fiber) until the photo is stored.
#ifndef ABSENSI_TRANSABSENSI_PHOTO_WRITER_H_
#define ABSENSI_TRANSABSENSI_PHOTO_WRITER_H_

#include <cstddef>
#include <string_view>

#include "transabsensi/recording_names.h"
#include "util/folder_sync.h"
#include "util/result.h"
#include "util/worker_pool.h"

namespace transabsensi {

class PhotoWriter {
 public:
  // Threads for a process that may use `usable_cpus` CPUs: 4 for each (a
  // write mostly waits for the disk), at least 8 and at most 32. From 8 to
  // 64 threads wrote as many photos a second on a whole 15-core machine.
  static size_t ThreadsFor(unsigned usable_cpus);

  explicit PhotoWriter(size_t threads);
  PhotoWriter(const PhotoWriter&) = delete;
  PhotoWriter& operator=(const PhotoWriter&) = delete;

  // The folder (made when missing), the payload decoded from base64 and the
  // file written whole (photo_file.h), in this order; the first failure
  // ends it. On a fiber a thread of the pool does the work while the fiber
  // waits; elsewhere the calling thread does it.
  util::Status Store(const PhotoNames& names, std::string_view payload);

  size_t threads() const { return pool_.size(); }

 private:
  util::FolderSync folders_;
  util::WorkerPool pool_;
};

}  // namespace transabsensi

#endif  // ABSENSI_TRANSABSENSI_PHOTO_WRITER_H_
