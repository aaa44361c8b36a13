#include "helper_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "daemon_signals.h"
#include "fork_gate.h"
#include "oxd_log.h"

pid_t oxd_start_helper(const char* failure, const std::function<void()>& body) {
  const pid_t daemon = getpid();
  const pid_t pid = oxd_gated_fork();
  if (pid < 0) {
    OXD_LOGE("%s", failure);
    return -1;
  }
  if (pid > 0) {
    // Made in both processes, so it holds whichever runs first.
    setpgid(pid, pid);
    return pid;
  }
  setpgid(0, 0);
  // As a thread would, the helper ends with the daemon; the check after
  // the request covers a daemon that died before it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != daemon) _exit(0);
  oxd_prepare_worker_child();
  body();
  // A copy of the daemon: its exit handlers and static destructors are the
  // daemon's, not the helper's.
  _exit(0);
}
