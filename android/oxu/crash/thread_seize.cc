/*
 * Takes hold of a thread with ptrace, waits for it to stop and lets it go again. The public
 * constructor does all of it at once, while Interrupted leaves the wait to a later wait_stopped.
 * seized_ says that this object owes a detach; moves hand that duty over, so that only one object
 * carries it. Failures are kept as text in error_ and not thrown.
 */
#include "thread_seize.h"

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr int kStopWaits = 10;
constexpr long kStopWaitNs = 20 * 1000 * 1000;

void Pause() {
  struct timespec gap = {0, kStopWaitNs};
  // nanosleep writes the unslept time back into gap, so a sleep cut short by a signal goes on with
  // the rest.
  while (nanosleep(&gap, &gap) != 0 && errno == EINTR) {
  }
}

// Reads errno, so it must come directly after the failed call. The format needs a %d and then a
// %s.
std::string Text(const char* format, pid_t tid) {
  char line[160];
  snprintf(line, sizeof(line), format, tid, strerror(errno));
  return line;
}

}  // namespace

SeizedThread::SeizedThread(pid_t tid) : tid_(tid) {
  Seize();
  if (seized_) wait_stopped();
}

SeizedThread SeizedThread::Interrupted(pid_t tid) {
  SeizedThread thread;
  thread.tid_ = tid;
  thread.Seize();
  return thread;
}

SeizedThread::SeizedThread(SeizedThread&& other) noexcept
    : tid_(other.tid_),
      seized_(other.seized_),
      stopped_(other.stopped_),
      gone_(other.gone_),
      error_(other.error_) {
  other.seized_ = false;
  other.stopped_ = false;
}

SeizedThread& SeizedThread::operator=(SeizedThread&& other) noexcept {
  if (this == &other) return *this;
  // The thread held so far is released first; once tid_ is overwritten nobody could detach it.
  if (seized_) ptrace(PTRACE_DETACH, tid_, nullptr, nullptr);
  tid_ = other.tid_;
  seized_ = other.seized_;
  stopped_ = other.stopped_;
  gone_ = other.gone_;
  error_ = std::move(other.error_);
  other.seized_ = false;
  other.stopped_ = false;
  return *this;
}

void SeizedThread::Seize() {
  if (tid_ <= 0) {
    error_ = "no thread";
    return;
  }
  if (ptrace(PTRACE_SEIZE, tid_, nullptr, nullptr) != 0) {
    error_ = Text("Can't seize process %d, %s", tid_);
    return;
  }
  // Set before the interrupt, so that a failed interrupt still leaves the detach to the
  // destructor.
  seized_ = true;
  if (ptrace(PTRACE_INTERRUPT, tid_, nullptr, nullptr) != 0) {
    error_ = Text("Can't interrupt process %d, %s", tid_);
  }
}

bool SeizedThread::wait_stopped() {
  if (!seized_) return false;
  if (stopped_) return true;
  for (int i = 0; i < kStopWaits; ++i) {
    int status = 0;
    // WNOHANG returns 0 while there is nothing to report, which leads to the pause below. __WALL
    // waits for threads of every clone type.
    pid_t n = waitpid(tid_, &status, __WALL | WNOHANG);
    if (n == -1) {
      error_ = Text("Syscall waitpid %d failed, %s", tid_);
      return false;
    }
    if (n == tid_) {
      if (!WIFSTOPPED(status)) {
        char line[96];
        snprintf(line, sizeof(line), "unexpected waitpid response: n=%d, status=%08x\n", n,
                 status);
        error_ = line;
        // The thread is gone: there is nothing left to detach.
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
          // Clearing this also keeps the destructor from calling ptrace on a tid that may by then
          // belong to another thread.
          seized_ = false;
          gone_ = true;
        }
        return false;
      }
      stopped_ = true;
      error_.clear();
      return true;
    }
    Pause();
  }
  Pause();
  char line[64];
  // seized_ stays set after a timeout, so a later call can wait again.
  snprintf(line, sizeof(line), "wait_signal64 tid %d timeout", tid_);
  error_ = line;
  return false;
}

SeizedThread::~SeizedThread() {
  if (seized_) ptrace(PTRACE_DETACH, tid_, nullptr, nullptr);
}
