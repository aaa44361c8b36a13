#include "core_request_peer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// A process running with the given real, effective and saved uids until
// it is killed.
class UidProcess {
 public:
  UidProcess(uid_t real, uid_t effective, uid_t saved) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (setresuid(real, effective, saved) != 0) _exit(1);
      (void)!write(ready[1], "r", 1);
      pause();
      _exit(0);
    }
    char byte = 0;
    if (pid_ > 0 && read(ready[0], &byte, 1) != 1) pid_ = -1;
    close(ready[0]);
    close(ready[1]);
  }
  ~UidProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST(CoreRequestPeer, RootSystemOrTheProcessItself) {
  UidProcess app(9999, 9999, 9999);
  UidProcess mixed(9999, 9999, 0);  // kept its saved root uid
  ASSERT_GT(app.pid(), 0);
  ASSERT_GT(mixed.pid(), 0);
  const pid_t root = getpid();
  struct Case {
    const char* what;
    struct ucred peer;  // pid, uid, gid
    pid_t target;
    bool allowed;
  } const cases[] = {
      {"root may have any core", {4000, 0, 0}, app.pid(), true},
      {"system may have any core", {4000, 1000, 1000}, root, true},
      {"a process may have its own core", {root, 9999, 9999}, root, true},
      {"an app may have a core of its own uid", {4000, 9999, 9999}, app.pid(), true},
      {"an app may not have a root process's core", {4000, 9999, 9999}, root, false},
      {"nor one of a process that kept a root uid", {4000, 9999, 9999}, mixed.pid(), false},
      {"another app uid is refused", {4000, 10001, 10001}, app.pid(), false},
      {"pid 0 is no process", {4000, 0, 0}, 0, false},
      {"a negative pid is no process", {4000, 0, 0}, -1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(oxd_core_request_allowed(c.peer, c.target), c.allowed) << c.what;
  }
}

}  // namespace
