// Finding a task of the same world in a test: a process started by the
// same launcher as the caller (its sibling) whose program, run itself or
// under the emulator, has the given name.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace qv_testing {

// What a /proc file holds; empty once its process has gone (a read of a
// vanished process fails with ESRCH, which a stream would throw for).
inline std::string proc_text(std::string const &path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[512];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  ::close(fd);
  return text;
}

// The sibling running program (an argument that is the name or ends in
// "/name"), or 0 when there is none.
inline pid_t sibling_pid(std::string const &program) {
  pid_t found = 0;
  std::string tail = "/" + program;
  DIR *d = opendir("/proc");
  while (dirent *e = d ? readdir(d) : nullptr) {
    pid_t pid = pid_t(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::string dir = std::string("/proc/") + e->d_name;
    std::string st = proc_text(dir + "/stat");
    size_t end = st.rfind(')');
    int ppid = 0;
    char state = 0;
    if (end == std::string::npos || std::sscanf(st.c_str() + end + 1, " %c %d", &state, &ppid) != 2 ||
        ppid != getppid())
      continue;
    std::istringstream cmdline(proc_text(dir + "/cmdline"));
    for (std::string arg; std::getline(cmdline, arg, '\0');)
      if (arg == program || (arg.size() > tail.size() && arg.compare(arg.size() - tail.size(), tail.size(), tail) == 0))
        found = pid;
  }
  if (d) closedir(d);
  return found;
}

}  // namespace qv_testing
