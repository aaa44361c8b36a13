#include "process_tree.h"

#include <l4/host/process_record.h>
#include <unistd.h>

namespace nw_client {
using L4Re::Host::Process_record;
using L4Re::Host::process_record;

std::set<pid_t> own_line() {
  std::set<pid_t> line;
  Process_record r{};
  for (pid_t pid = getppid(); pid > 0 && line.size() < kMaxDepth && line.insert(pid).second; pid = r.parent)
    if (!process_record(pid, &r)) break;
  return line;
}

bool start_time(pid_t pid, unsigned long long *start) {
  Process_record r{};
  if (!process_record(pid, &r)) return false;
  *start = r.start;
  return true;
}

pid_t tree_top(pid_t pid, std::set<pid_t> const &line, unsigned long long *start) {
  Process_record at{};
  if (!process_record(pid, &at)) return 0;
  for (unsigned depth = 0; depth < kMaxDepth; ++depth) {
    if (at.parent <= 0 || line.count(pid) || line.count(at.parent)) {
      *start = at.start;
      return pid;
    }
    Process_record up{};
    // A parent starts no later than its child: a later start is another
    // process that took the number after the parent ended.
    if (!process_record(at.parent, &up) || up.start > at.start) return 0;
    pid = at.parent;
    at = up;
  }
  return 0;
}

}  // namespace nw_client
