// The attendance picture route, GET "/img/{typeAbsensi}/{subfolder}/{imgname}".
//
// In this order, each answer ending the request:
// 1. An empty `typeAbsensi`: 200 "Invalid typeAbsensi"; an empty
//    `subfolder`: 200 "Invalid subfolder" (text, no line feed).
// 2. A decoded request path with an element ".." (separated by "/" or a
//    backslash): 400 "invalid URL path", before any file is touched.
// 3. The picture: the folder that the settings name for the type (exact
//    case: "clockin" clockInFolder, "clockout" clockOutFolder, "cuti"
//    cutiFolder, "ijin" ijinFolder), then `subfolder`, "/" and `imgname`,
//    joined as plain text. It is served when it is a regular file that can
//    be read to its end; otherwise (an unknown type, no such file, a folder,
//    a FIFO, an unreadable file, a name holding a NUL byte) the placeholder
//    named by `notFoundImage` is. Both are served by the rules of
//    http/file_server.h, so a missing placeholder, or an empty one or a
//    folder, answers 404 and no folder is ever listed.
// The settings are read at every request. Nothing is logged.
//
// Thread safety: the handler keeps no state. Steps 1 and 2 are answered at
// once, and so is step 3 when the kernel can do it from its caches alone
// (http::DiskWait::kCachedOnly); whatever would wait for the disk runs on
// the pool given to the handler, a pool of its own so that pictures never
// queue behind database work. That holds for a streamed answer too: the
// session reads each of its chunks from the cache, or else on that pool
// (http/file_body.h), so no I/O thread ever waits for the disk.
#ifndef ABSENSI_SERVER_IMAGE_HANDLER_H_
#define ABSENSI_SERVER_IMAGE_HANDLER_H_

#include <optional>

#include "config/config.h"
#include "http/file_server.h"
#include "http/handler.h"
#include "util/worker_pool.h"

namespace server {

// The handler; `settings` must outlive it, `disk` it and every answer it
// streams.
http::Handler ImageHandler(const config::Reader& settings,
                           util::WorkerPool& disk);

// Steps 1 and 2: their answer, or nullopt when the disk must be asked.
std::optional<http::Response> ImageAnswerWithoutDisk(
    const http::Request& request);

// Step 3; nullopt only for `kCachedOnly` when the disk would be needed.
std::optional<http::FileAnswer> ImageAnswerFromDisk(
    const config::Reader& settings, const http::Request& request,
    http::DiskWait wait);

}  // namespace server

#endif  // ABSENSI_SERVER_IMAGE_HANDLER_H_
