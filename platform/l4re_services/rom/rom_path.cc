#include "rom_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace romsvc {

bool name_is_plain(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t end = name.find('/', start);
    std::string_view comp = name.substr(start, end == std::string_view::npos ? end : end - start);
    if (comp.empty() || comp == "." || comp == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

int open_below(int root, std::string_view name) {
  if (!name_is_plain(name)) return -1;
  int dir = root;
  size_t start = 0;
  for (;;) {
    size_t end = name.find('/', start);
    bool last = end == std::string_view::npos;
    std::string comp(name.substr(start, last ? end : end - start));
    // O_NOFOLLOW refuses a link in the last place of each step, and every
    // component is a step of its own; O_NONBLOCK keeps a planted FIFO from
    // holding the server.
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
    int fd = openat(dir, comp.c_str(), flags);
    if (dir != root) close(dir);
    if (fd < 0) return -1;
    if (last) {
      struct stat st;
      if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
      }
      return fd;
    }
    dir = fd;
    start = end + 1;
  }
}

}  // namespace romsvc
