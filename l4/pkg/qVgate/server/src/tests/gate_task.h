// The gate's task as the gate tests' clients find it: the task of the
// launcher that started the client whose program is qVgate (itself or
// under the emulator). They stop it with qv_testing::stop_process.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace gate_task {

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

inline pid_t gate_pid() {
  pid_t found = 0;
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
      if (arg == "qVgate" || (arg.size() > 7 && arg.compare(arg.size() - 7, 7, "/qVgate") == 0)) found = pid;
  }
  if (d) closedir(d);
  return found;
}

}  // namespace gate_task
