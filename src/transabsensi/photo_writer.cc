/*
 * Sizes the photo threads and runs the folder, decode and write steps of one photo as a single
 * job.
 */
#include "transabsensi/photo_writer.h"

#include <algorithm>
#include <string>
#include <utility>

#include "transabsensi/photo_file.h"
#include "util/base64.h"
#include "util/fiber.h"

namespace transabsensi {

size_t PhotoWriter::ThreadsFor(unsigned usable_cpus) {
  // One CPU gives 4, raised to 8; four give 16; fifteen give 60, cut to 32.
  return std::clamp<size_t>(size_t{4} * usable_cpus, 8, 32);
}

PhotoWriter::PhotoWriter(size_t threads) : pool_(threads) {}

util::Status PhotoWriter::Store(const PhotoNames& names,
                                std::string_view payload) {
  // Capturing by reference works because the call returns only after the job is done.
  return util::fiber::RunBlockingOn(pool_, [&]() -> util::Status {
    util::Status folder = EnsureFolder(names.folder);
    if (!folder.ok()) return folder;
    util::Result<std::string> bytes = util::Base64StdDecode(payload);
    if (!bytes.ok()) return std::move(bytes).error();
    return WriteFileAtomically(names.file, *bytes, &folders_);
  });
}

}  // namespace transabsensi
