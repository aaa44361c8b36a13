// The gate's task as the gate tests' clients find and stop it: the task of
// the launcher that started the client whose program is qVgate (itself or
// under the emulator), and a stop that holds only once every thread of it
// has stopped.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

// The state letter of a /proc stat text (0 when there is none).
inline char state_of(std::string const &stat) {
  size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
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

// Stops pid and waits until every thread of it shows stopped (T) in /proc:
// a signal is taken by each thread in its own time. False when it cannot.
inline bool stop_all(pid_t pid) {
  if (kill(pid, SIGSTOP) != 0) return false;
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (;;) {
    DIR *d = opendir(tasks.c_str());
    if (!d) return false;
    bool all = true;
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      if (state_of(proc_text(tasks + "/" + e->d_name + "/stat")) != 'T') all = false;
    }
    closedir(d);
    if (all) return true;
    poll(nullptr, 0, 1);
  }
}

}  // namespace gate_task
