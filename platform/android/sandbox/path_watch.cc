/*
 * Waits for a condition tied to a path that may not exist yet, using inotify rather than steady
 * polling. Each round watches the closest existing folder above the path, asks the caller's
 * predicate, then sleeps until an event or the deadline. Events only wake the loop; the predicate
 * alone decides success.
 */
#include "path_watch.h"

#include <android-base/unique_fd.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace qv_android {
namespace {

// Drops the last component before the first check, so the path itself is not considered. For
// "/data/a/b" with only /data present it tries /data/a, then returns /data.
std::string NearestExistingFolder(std::string path) {
  while (true) {
    size_t slash = path.rfind('/');
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path;
    if (path == "/") return path;
  }
}

}  // namespace

bool WaitForPathChange(const std::string& path, const std::function<bool()>& done,
                       std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Non-blocking, so the drain loop below ends when the queue is empty instead of hanging.
  android::base::unique_fd fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (fd < 0) return false;
  std::string watched;
  int wd = -1;
  for (;;) {
    // Watch before checking, so a change right after the check still wakes.
    std::string folder = NearestExistingFolder(path);
    // As missing folders appear, the nearest one moves closer to the path and the watch follows
    // it.
    if (folder != watched) {
      if (wd >= 0) inotify_rm_watch(fd, wd);
      wd = inotify_add_watch(fd, folder.c_str(),
                             IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                 IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF);
      watched = folder;
    }
    if (done()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd pfd = {fd, POLLIN, 0};
    // Without a watch (the folder vanished) fall back to rechecking once a
    // second until the deadline.
    int wait_ms = wd >= 0 ? static_cast<int>(left.count()) : 1000;
    // Capped by the time left: with 300 ms to go, the one-second recheck shrinks to 300.
    if (poll(&pfd, 1, std::min(wait_ms, static_cast<int>(left.count()))) > 0) {
      alignas(struct inotify_event) char buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof(buf))) > 0) {
        for (char* p = buf; p < buf + n;) {
          auto* event = reinterpret_cast<struct inotify_event*>(p);
          // The watched folder went away: pick the nearest one again.
          if (event->mask & IN_IGNORED) {
            watched.clear();
            wd = -1;
          }
          p += sizeof(struct inotify_event) + event->len;
        }
      }
    }
  }
}

}  // namespace qv_android
