// Stopping a peer process in a test, and knowing it is stopped.
//
// kill(pid, SIGSTOP) only queues the signal. One thread of the process
// takes it; until the whole group has stopped, any other thread woken by a
// doorbell or a socket can still run and take work. A test that relies on
// the stop waits here until every thread of the process is stopped.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace qv_testing {

// A thread's scheduling state from /proc/PID/task/TID/stat (the field after
// the parenthesised name, which may itself hold spaces or parentheses), or
// 0 when the thread is gone.
inline char thread_state(pid_t pid, std::string const &tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + tid + "/stat");
  std::stringstream s;
  s << in.rdbuf();
  std::string stat = s.str();
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

// True when every thread of pid is stopped (or gone): one look at the
// thread list, and a second that finds the same threads, so a thread
// started just before the stop is not missed.
inline bool all_threads_stopped(pid_t pid) {
  std::set<std::string> seen[2];
  for (auto &look : seen) {
    DIR *d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!d) return false;
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      char state = thread_state(pid, e->d_name);
      // T: stopped by a signal, t: stopped by a tracer; Z, X, 0: gone.
      if (state != 'T' && state != 't' && state != 'Z' && state != 'X' && state != 0) {
        closedir(d);
        return false;
      }
      look.insert(e->d_name);
    }
    closedir(d);
  }
  return seen[0] == seen[1] && !seen[0].empty();
}

// True once every thread of pid, sent SIGSTOP, is stopped; false when it
// is not seen stopped within limit_ms (a process that ended, or one traced
// by someone who resumes it). The limit only ends a test that would
// otherwise hang.
inline bool stopped_within(pid_t pid, long limit_ms) {
  for (long waited = 0; waited <= limit_ms; waited += 2) {
    if (all_threads_stopped(pid)) return true;
    timespec two_ms{0, 2 * 1000 * 1000};
    nanosleep(&two_ms, nullptr);
  }
  return false;
}
// Sends SIGSTOP to pid, whose number nobody can hand on meanwhile (a
// child of the caller's not yet reaped, a task that lives through the
// test), and waits for the stop as above; false when the signal cannot be
// sent or the stop is not seen.
inline bool stop_process(pid_t pid, long limit_ms = 120000) {
  return pid > 0 && kill(pid, SIGSTOP) == 0 && stopped_within(pid, limit_ms);
}

// Stops pid for the life of the guard and resumes it when the guard goes
// (also when the test ends early). The process is held by a descriptor
// taken at the start: a stopped process that is ended and reaped meanwhile
// (a TA the loader ends) hands its pid on, and the resume must reach no
// other program.
class Stopped {
 public:
  explicit Stopped(pid_t pid, long limit_ms = 120000)
      : pidfd_(pid > 0 ? int(syscall(SYS_pidfd_open, pid, 0)) : -1),
        stopped_(pidfd_ >= 0 && syscall(SYS_pidfd_send_signal, pidfd_, SIGSTOP, nullptr, 0) == 0 &&
                 stopped_within(pid, limit_ms)) {}
  ~Stopped() { resume(); }
  Stopped(Stopped const &) = delete;
  Stopped &operator=(Stopped const &) = delete;
  bool ok() const { return stopped_; }
  void resume() {
    if (pidfd_ < 0) return;
    syscall(SYS_pidfd_send_signal, pidfd_, SIGCONT, nullptr, 0);
    close(pidfd_);
    pidfd_ = -1;
  }

 private:
  int pidfd_;
  bool stopped_;
};

}  // namespace qv_testing
