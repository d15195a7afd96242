#include "config/watch.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace config {
namespace {

// How long a write may rest without its close before the file is read
// anyway, and the longest a stream of writes can put the reload off.
constexpr int kQuietMillis = 100;
constexpr auto kMaxDelay = std::chrono::seconds(1);

std::string ResolvedPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return "";
  return buffer;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

util::Result<std::unique_ptr<Watch>> Watch::Start(std::string folder,
                                                  std::string file_name,
                                                  ReloadFunction reload) {
  int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) {
    return util::MakeError(std::string("eventfd: ") + std::strerror(errno));
  }
  int inotify_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_fd < 0) {
    int error = errno;
    ::close(stop_fd);
    return util::MakeError(std::string("inotify_init: ") +
                           std::strerror(error));
  }
  const uint32_t mask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE |
                        IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM |
                        IN_MOVED_TO | IN_MOVE_SELF;
  const std::string watched = folder.empty() ? "." : folder;
  if (::inotify_add_watch(inotify_fd, watched.c_str(), mask) < 0) {
    int error = errno;
    ::close(inotify_fd);
    ::close(stop_fd);
    return util::MakeError("inotify_add_watch " + watched + ": " +
                           std::strerror(error));
  }
  std::unique_ptr<Watch> watch(
      new Watch(std::move(folder), std::move(file_name), std::move(reload),
                inotify_fd, stop_fd));
  watch->thread_ = std::thread([w = watch.get()] { w->Run(); });
  return watch;
}

Watch::Watch(std::string folder, std::string file_name, ReloadFunction reload,
             int inotify_fd, int stop_fd)
    : folder_(std::move(folder)),
      file_name_(std::move(file_name)),
      path_(JoinPath(folder_, file_name_)),
      // Resolved before Start returns, so a swap right after it is seen.
      initial_target_(ResolvedPath(path_)),
      reload_(std::move(reload)),
      inotify_fd_(inotify_fd),
      stop_fd_(stop_fd) {}

Watch::~Watch() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(inotify_fd_);
  ::close(stop_fd_);
}

void Watch::Run() {
  using Clock = std::chrono::steady_clock;
  std::string seen_target = initial_target_;
  // A write seen but not yet acted on: the path its event named, when the
  // first such write came and when the last one did.
  bool pending = false;
  std::string pending_path;
  Clock::time_point pending_since;
  Clock::time_point last_write;
  // When a pending write is read anyway: once the file has rested, or once
  // it has been put off for long enough. Events of other files in the
  // folder (a log written beside the settings) do not put it off.
  auto due = [&] {
    return std::min(last_write + std::chrono::milliseconds(kQuietMillis),
                    pending_since + kMaxDelay);
  };

  auto reload = [&](const std::string& event_path) {
    pending = false;
    reload_(event_path);
  };

  alignas(inotify_event) char buffer[64 * 1024];
  while (true) {
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    int timeout = -1;
    if (pending) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(due() - Clock::now());
      timeout = static_cast<int>(std::max<int64_t>(left.count(), 0));
    }
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) return;  // destroyed: running_ stays as it was
    if (ready == 0) {
      if (pending && Clock::now() >= due()) reload(pending_path);
      continue;
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;

    ssize_t length = ::read(inotify_fd_, buffer, sizeof buffer);
    if (length < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    bool ended = false;
    for (char* p = buffer; p < buffer + length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      p += sizeof(inotify_event) + event->len;
      if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF)) {
        ended = true;  // lost events or the folder itself is gone
        break;
      }
      std::string name = event->len > 0 ? std::string(event->name) : "";
      std::string event_path = JoinPath(folder_, name);
      bool names_file = name == file_name_;

      if (names_file && (event->mask & IN_DELETE)) {
        ended = true;
        break;
      }
      std::string target = ResolvedPath(path_);
      bool target_changed = !target.empty() && target != seen_target;
      if (target_changed) seen_target = target;

      if (names_file && (event->mask & IN_MOVED_TO)) {
        reload(event_path);  // a rename brings the whole file at once
      } else if (names_file && (event->mask & (IN_MODIFY | IN_CREATE))) {
        last_write = Clock::now();
        if (!pending) pending_since = last_write;
        pending = true;
        pending_path = event_path;
        if (last_write - pending_since > kMaxDelay) reload(event_path);
      } else if (names_file && (event->mask & IN_CLOSE_WRITE) && pending) {
        reload(event_path);
      } else if (target_changed) {
        reload(event_path);
      }
    }
    if (ended) break;
    if (pending && Clock::now() >= due()) reload(pending_path);
  }
  running_ = false;
}

}  // namespace config
