// Photo files on disk: the month folder and the photo itself.
//
// Errors read "<operation> <path>: <system message>", e.g.
// "mkdir /srv/doc/selfie_attachment: Permission denied".
//
// Thread safety: any number of calls may run at once, also for one folder or
// one file name; they block on the disk, so they belong on worker threads
// (photo_writer.h keeps them on threads of their own).
#ifndef ABSENSI_TRANSABSENSI_PHOTO_FILE_H_
#define ABSENSI_TRANSABSENSI_PHOTO_FILE_H_

#include <string>
#include <string_view>

#include "util/folder_sync.h"
#include "util/result.h"

namespace transabsensi {

// Creates `folder` with every missing parent (mode 0777 less the umask)
// when asking for its status says it does not exist; any other answer of
// the status query goes straight on. A folder that another caller creates
// meanwhile is no failure.
util::Status EnsureFolder(const std::string& folder);

// Puts `bytes` at `path` whole: they are written to a new temporary file in
// the same folder (mode 0666 less the umask), flushed to stable storage and
// renamed onto `path`, replacing any file there at once, and the folder is
// flushed too before it returns. A reader sees the old file or the new one,
// never a part; on failure the temporary file is removed and `path` is left
// as it was (a failed folder flush comes after the rename: the new file
// stays).
//
// The temporary file has no name while it is written (O_TMPFILE, where the
// file system offers it): a crash leaves nothing behind, and creating it
// does not lock the folder, which concurrent writers of one folder would
// otherwise wait on. It is named in the folder, hidden, only to be renamed.
// `folders` shares the folder flush with concurrent writers of the same
// folder (util/folder_sync.h); without it this call flushes alone.
util::Status WriteFileAtomically(const std::string& path,
                                 std::string_view bytes,
                                 util::FolderSync* folders = nullptr);

}  // namespace transabsensi

#endif  // ABSENSI_TRANSABSENSI_PHOTO_FILE_H_
