// Signal set-up of the daemon. SIGUSR1 (hang pre-dump) only wakes the event
// loop through a self-pipe; the pre-dump itself starts from normal context.
// SIGCHLD is blocked except while the loop waits.
#ifndef OXU_DAEMON_SIGNALS_H_
#define OXU_DAEMON_SIGNALS_H_

#include <signal.h>

extern "C" void hang_handler(int sig);
extern "C" void sigchld_handler(int sig);

// Resets the fault signals, ignores SIGPIPE, installs both handlers, creates
// the wake pipe and blocks SIGCHLD for the process. False when the wake pipe
// cannot be created.
bool oxd_install_signal_handlers();

// The read end of the wake pipe, polled by the event loop.
int oxd_wake_fd();

// Empties the wake pipe; true when a hang pre-dump was requested since the
// last call.
bool oxd_take_hang_request();

// The signal mask to wait with: the process mask less SIGCHLD.
sigset_t oxd_wait_mask();

// In a freshly forked worker: the wake pipe belongs to the daemon, so it is
// closed and SIGUSR1 ignored.
void oxd_prepare_worker_child();

// In a child about to exec another program: every disposition back to its
// default and an empty signal mask, so the program does not inherit the
// daemon's ignored SIGPIPE or blocked SIGCHLD.
void oxd_reset_signals_for_exec();

#endif  // OXU_DAEMON_SIGNALS_H_
