// The watch on the settings file: a thread reading inotify events of the
// folder that holds the file.
//
// It calls `reload` (with the path the event names) when the file was
// written, created or moved onto its name, or when the file's resolved
// target changed (a symbolic link swapped). A write is acted on when the
// writer closes the file, or once the file has had no further write for a
// moment (at most a second after the first), so a file is not read
// half-written. The watch ends for good when the file is deleted or when
// the facility reports an error.
//
// Thread safety: `reload` runs on the watch's own thread. Destroying the
// watch stops that thread and waits for it.
#ifndef ABSENSI_CONFIG_WATCH_H_
#define ABSENSI_CONFIG_WATCH_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "util/result.h"

namespace config {

class Watch {
 public:
  using ReloadFunction = std::function<void(const std::string& event_path)>;

  // Watches `folder` for changes of `file_name`; an error when the
  // operating system refuses to create the watch.
  static util::Result<std::unique_ptr<Watch>> Start(std::string folder,
                                                    std::string file_name,
                                                    ReloadFunction reload);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // False once the watch has ended (file removed, facility error).
  bool running() const { return running_.load(); }

 private:
  Watch(std::string folder, std::string file_name, ReloadFunction reload,
        int inotify_fd, int stop_fd);
  void Run();

  const std::string folder_;
  const std::string file_name_;
  const std::string path_;
  const std::string initial_target_;
  const ReloadFunction reload_;
  const int inotify_fd_;
  const int stop_fd_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace config

#endif  // ABSENSI_CONFIG_WATCH_H_
