/*
 * Turns SIGUSR1 into bytes in a non-blocking pipe, which the event loop polls and empties outside
 * the handler. SIGCHLD stays blocked except in a wait that uses the mask from oxd_wait_mask.
 * oxd_install_signal_handlers must run first; forked children then drop the pipe or, before an
 * exec, reset their signals.
 */
#include "daemon_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace {

int g_wake_pipe[2] = {-1, -1};

void SetDefault(int sig) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

}  // namespace

extern "C" void hang_handler(int sig) {
  if (sig != SIGUSR1 || g_wake_pipe[1] < 0) return;
  // The handler may land between a failed call and its errno check, so the interrupted code must
  // find errno unchanged.
  int saved = errno;
  char byte = 'h';
  ssize_t ignored = write(g_wake_pipe[1], &byte, 1);  // a full pipe already wakes the loop
  (void)ignored;
  errno = saved;
}

// Does nothing itself, but having a handler lets SIGCHLD interrupt the wait, which the default
// action would not.
extern "C" void sigchld_handler(int) {}

bool oxd_install_signal_handlers() {
  for (int sig : {SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSTKFLT}) SetDefault(sig);
  signal(SIGPIPE, SIG_IGN);
  if (pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;

  struct sigaction usr1 = {};
  usr1.sa_handler = hang_handler;
  sigemptyset(&usr1.sa_mask);
  usr1.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &usr1, nullptr);

  struct sigaction chld = {};
  chld.sa_handler = sigchld_handler;
  sigemptyset(&chld.sa_mask);
  sigaddset(&chld.sa_mask, SIGCHLD);
  chld.sa_flags = SA_NOCLDSTOP;
  sigaction(SIGCHLD, &chld, nullptr);

  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGCHLD);
  sigprocmask(SIG_BLOCK, &block, nullptr);
  return true;
}

int oxd_wake_fd() { return g_wake_pipe[0]; }

bool oxd_take_hang_request() {
  bool requested = false;
  char buf[64];
  // Reads until the empty pipe gives EAGAIN, so several signals make one request.
  for (;;) {
    ssize_t n = read(g_wake_pipe[0], buf, sizeof(buf));
    if (n > 0) {
      requested = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return requested;
  }
}

sigset_t oxd_wait_mask() {
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  sigdelset(&mask, SIGCHLD);
  return mask;
}

void oxd_prepare_worker_child() {
  signal(SIGUSR1, SIG_IGN);
  for (int& fd : g_wake_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void oxd_reset_signals_for_exec() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    SetDefault(sig);
  }
  sigset_t empty;
  sigemptyset(&empty);
  sigprocmask(SIG_SETMASK, &empty, nullptr);
}
