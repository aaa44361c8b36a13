#include "process_tree.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace nw_client {
namespace {

// The parent and start time of pid from /proc/PID/stat; false when the
// process is gone (a zombie still has its record).
bool stat_of(pid_t pid, pid_t *parent, unsigned long long *start) {
  char path[32];
  snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  // The name between the parentheses may hold anything but the last ')'.
  char const *close_paren = strrchr(buf, ')');
  if (!close_paren) return false;
  // After the name: state (3), ppid (4), ..., starttime (22).
  char state = 0;
  int ppid = 0;
  unsigned long long st = 0;
  if (sscanf(close_paren + 1,
             " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state, &ppid,
             &st) != 3)
    return false;
  *parent = pid_t(ppid);
  *start = st;
  return true;
}

}  // namespace

std::set<pid_t> own_line() {
  std::set<pid_t> line;
  pid_t pid = getppid();
  unsigned long long start = 0;
  for (unsigned depth = 0; pid > 0 && depth < kMaxDepth && line.insert(pid).second; ++depth) {
    pid_t parent = 0;
    if (!stat_of(pid, &parent, &start)) break;
    pid = parent;
  }
  return line;
}

bool start_time(pid_t pid, unsigned long long *start) {
  pid_t parent = 0;
  return pid > 0 && stat_of(pid, &parent, start);
}

pid_t tree_top(pid_t pid, std::set<pid_t> const &line, unsigned long long *start) {
  if (pid <= 0) return 0;
  pid_t at = pid;
  pid_t parent = 0;
  unsigned long long at_start = 0;
  if (!stat_of(at, &parent, &at_start)) return 0;
  for (unsigned depth = 0; depth < kMaxDepth; ++depth) {
    if (parent <= 0 || line.count(at) || line.count(parent)) {
      *start = at_start;
      return at;
    }
    pid_t grand = 0;
    unsigned long long parent_start = 0;
    // A parent starts no later than its child: a later start is another
    // process that took the number after the parent ended.
    if (!stat_of(parent, &grand, &parent_start) || parent_start > at_start) return 0;
    at = parent;
    at_start = parent_start;
    parent = grand;
  }
  return 0;
}

}  // namespace nw_client
