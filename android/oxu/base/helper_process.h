// Work that runs beside the event loop (the slog monitor, the temporary
// folder cleaner, the pre-dumps) runs in a child process of its own, never
// in a thread of the daemon: the loop forks its workers, and a worker forked
// while another thread held a lock (the allocator's, a log's) would find it
// taken for good. So the daemon keeps one thread, and every fork copies a
// process that holds no lock but the forking thread's.
#ifndef OXU_HELPER_PROCESS_H_
#define OXU_HELPER_PROCESS_H_

#include <sys/types.h>

#include <functional>

// Forks a helper that runs body and leaves with _exit(0); it ends with the
// daemon (SIGKILL when the daemon dies) and the loop reaps it like a worker.
// The helper leads a process group of its own, which the commands it runs
// join: stopping the group stops them with it, while they would otherwise
// run out their own time limits with no one waiting for their output.
// The helper's pid, or -1 (logged with failure) when it cannot be forked.
pid_t oxd_start_helper(const char* failure, const std::function<void()>& body);

#endif  // OXU_HELPER_PROCESS_H_
