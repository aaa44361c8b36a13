#include "fork_gate.h"

#include <pthread.h>
#include <unistd.h>

namespace {

pthread_rwlock_t g_gate;
pthread_once_t g_gate_once = PTHREAD_ONCE_INIT;

// Writers first: a thread that logs without pause must not hold off a fork.
void InitGate() {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&g_gate, &attr);
  pthread_rwlockattr_destroy(&attr);
}

pthread_rwlock_t* Gate() {
  pthread_once(&g_gate_once, InitGate);
  return &g_gate;
}

}  // namespace

ForkGateShared::ForkGateShared() { pthread_rwlock_rdlock(Gate()); }

ForkGateShared::~ForkGateShared() { pthread_rwlock_unlock(Gate()); }

pid_t oxd_gated_fork() {
  pthread_rwlock_wrlock(Gate());
  pid_t pid = fork();
  if (pid == 0) {
    // The lock records its writer by thread id, which the child's thread no
    // longer has: start the child's gate afresh instead of unlocking it.
    InitGate();
  } else {
    pthread_rwlock_unlock(Gate());
  }
  return pid;
}

struct tm* oxd_localtime(const time_t* seconds, struct tm* local) {
  ForkGateShared inside;
  return localtime_r(seconds, local);
}

time_t oxd_mktime(struct tm* local) {
  ForkGateShared inside;
  return mktime(local);
}
