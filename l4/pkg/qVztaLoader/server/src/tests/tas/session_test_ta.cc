// A TA for the loader's session tests: echo, a TA that lies about its
// output, a crash, a TA that will not quit, one that stops answering, one
// that never finishes starting (waiting or spinning), one that takes its
// time starting and one that takes its time.
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <pthread-l4.h>
#include <semaphore.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <qv_sem.h>
#include <sched.h>
#include <stdlib.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <l4/sys/factory.h>
#include <l4/sys/ipc.h>
#include <l4/sys/ipc_gate.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "call_chain.h"
#include "session_ta_cmds.h"
#include "tee_ta_api.h"
#include "zta_call_bounds.h"
#include "zta_shm_layout.h"

namespace {

bool hang_on_quit = false;
bool hang_on_close = false;
uint32_t slow_close_ms = 0;
std::string slow_close_mark;
std::string hold_close_mark;  // the next close's, when set
TEE_Identity seen_at_open;

// Runs in its own code until its thread has used ms of processor time.
void work_for(uint32_t ms) {
  auto used_ms = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
  };
  uint64_t until = used_ms() + ms;
  volatile uint32_t turns = 0;
  while (used_ms() < until) turns = turns + 1;
}

[[noreturn]] void pause_for_good() {
  for (;;) pause();
}

// A gate of this task served by a thread of its own that takes one call
// and holds it for good; the main thread then calls it.
[[noreturn]] void call_own_held_gate() {
  static l4_cap_idx_t gate = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(gate) || l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, gate, L4_INVALID_CAP, 0)) != 0)
    pause_for_good();
  pthread_t t;
  pthread_create(&t, nullptr, [](void *) -> void * {
    l4_ipc_gate_bind_thread(gate, pthread_getl4cap(pthread_self()), 0x10);
    l4_umword_t label = 0;
    l4_ipc_wait(l4_utcb(), &label, L4_IPC_NEVER);
    pause_for_good();
  }, nullptr);
  for (;;) {
    l4_utcb_mr()->mr[0] = 1;
    l4_ipc_call(gate, l4_utcb(), l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  }
}

[[noreturn]] void spin_for_good() {
  volatile uint32_t turns = 0;
  for (;;) turns = turns + 1;
}

// A lock a thread of this task takes and keeps, pausing or spinning; the
// main thread then waits for it.
[[noreturn]] void wait_own_lock(bool holder_spins) {
  static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  static sem_t taken;
  static bool spins = false;
  spins = holder_spins;
  sem_init(&taken, 0, 0);
  pthread_t t;
  pthread_create(&t, nullptr, [](void *) -> void * {
    pthread_mutex_lock(&lock);
    sem_post(&taken);
    if (spins) spin_for_good();
    pause_for_good();
  }, nullptr);
  while (sem_wait(&taken) != 0) {
  }
  pthread_mutex_lock(&lock);
  pause_for_good();
}

// A wait on a word of a shared mapping nobody changes.
[[noreturn]] void wait_shared_word() {
  void *m = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) pause_for_good();
  for (;;) syscall(SYS_futex, static_cast<int *>(m), FUTEX_WAIT, 0, nullptr, nullptr, 0);
}

// A wait in an event set for room in a socket of its own that is full.
[[noreturn]] void wait_for_room() {
  int sv[2];
  int set = epoll_create1(0);
  if (set < 0 || socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) pause_for_good();
  char b[256] = {};
  while (send(sv[0], b, sizeof b, MSG_DONTWAIT) > 0) {
  }
  epoll_event want{};
  want.events = EPOLLOUT;
  epoll_ctl(set, EPOLL_CTL_ADD, sv[0], &want);
  for (;;) epoll_wait(set, &want, 1, -1);
}

// A poll of a pipe of its own nobody writes, a wait the platform cannot
// tie to any holder.
[[noreturn]] void poll_own_pipe() {
  int ends[2];
  if (pipe(ends) != 0) pause_for_good();
  pollfd f{ends[0], POLLIN, 0};
  for (;;) poll(&f, 1, -1);
}

// Makes the file at path, then waits until it is gone (at most 60 s);
// false when it cannot be made.
bool hold_until_gone(std::string const &path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  for (int i = 0; i < 60000 && access(path.c_str(), F_OK) == 0; ++i) {
    timespec ms{0, 1000000};
    nanosleep(&ms, nullptr);
  }
  return true;
}

// The same for the file a parameter names.
bool hold_until_gone(TEE_Param const &p) {
  return hold_until_gone(std::string(static_cast<char const *>(p.memref.buffer), p.memref.size));
}

// The number a thread of this task reports to the thread waiting for it,
// which waits on a lock of this task's own memory.
struct Thread_report {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t done = PTHREAD_COND_INITIALIZER;
  int result = -1;  // -1 until reported

  void give(int r) {
    pthread_mutex_lock(&lock);
    result = r;
    pthread_cond_signal(&done);
    pthread_mutex_unlock(&lock);
  }
  int wait() {
    pthread_mutex_lock(&lock);
    while (result < 0) pthread_cond_wait(&done, &lock);
    int r = result;
    pthread_mutex_unlock(&lock);
    return r;
  }
};

// A thread of its own takes the lock vfs and keeps it (it lives on
// holding it); true once it has taken it.
bool taken_by_another_thread(unsigned long vfs) {
  static Thread_report report;
  static unsigned long id = 0;
  id = vfs;
  pthread_t t;
  if (pthread_create(&t, nullptr, [](void *) -> void * {
        int r = qv_wai_sem(id, 1, QV_SEM_WAIT_FOREVER);
        report.give(r < 0 ? 1 : r);
        for (;;) pause();
      }, nullptr) != 0)
    return false;
  return report.wait() == 0;
}

// What a TA deadlocked on nested file use does: takes the file lock (on
// another thread, which keeps it, when beside) and then waits for it again
// on this one. Never returns while the lock is its own.
TEE_Result wait_on_own_file_lock(bool beside) {
  static unsigned long vfs = 0;
  if (qv_cre_sem(&vfs, 0, 1, "TZ_vfs") < 0) return TEE_ERROR_GENERIC;
  if (beside ? !taken_by_another_thread(vfs) : qv_wai_sem(vfs, 1, QV_SEM_WAIT_FOREVER) != 0)
    return TEE_ERROR_BUSY;
  qv_wai_sem(vfs, 1, QV_SEM_WAIT_FOREVER);
  return TEE_ERROR_GENERIC;
}

// Puts the calling thread on the processor kSessStartCpuEnv names, if set.
bool on_start_processor() {
  char const *cpu = getenv(kSessStartCpuEnv);
  if (!cpu) return true;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(atoi(cpu), &one);
  return sched_setaffinity(0, sizeof one, &one) == 0;
}

// The create entry point's work (kSessWorkAtCreateUuidLast).
bool work_at_start() {
  if (!getenv(kSessStartOnThreadEnv)) {
    if (!on_start_processor()) return false;
    work_for(kSessStartWorkMs);
    return true;
  }
  static Thread_report report;
  pthread_t t;
  if (pthread_create(&t, nullptr, [](void *) -> void * {
        int r = on_start_processor() ? 0 : 1;
        if (r == 0) work_for(kSessStartWorkMs);
        report.give(r);
        return nullptr;
      }, nullptr) != 0)
    return false;
  bool worked = report.wait() == 0;
  pthread_join(t, nullptr);
  return worked;
}

}  // namespace

extern "C" {

TEE_Result TA_CreateEntryPoint(void) {
  uint8_t const last = _ta_cfg->uuid.clockSeqAndNode[7];
  while (last == kSessHangAtCreateUuidLast) pause();
  if (last == kSessSpinAtCreateUuidLast) spin_for_good();
  if (last == kSessHangUnseenAtCreateUuidLast) poll_own_pipe();
  if (last == kSessFileLockTwiceAtCreateUuidLast) return wait_on_own_file_lock(false);
  if (last == kSessWorkAtCreateUuidLast) return work_at_start() ? TEE_SUCCESS : TEE_ERROR_GENERIC;
  return TEE_SUCCESS;
}

void TA_DestroyEntryPoint(void) {
  while (hang_on_quit) pause();
}

TEE_Result TA_OpenSessionEntryPoint(uint32_t types, TEE_Param params[4], void **ctx) {
  *ctx = reinterpret_cast<void *>(static_cast<uintptr_t>(0x51));
  TEE_GetCallerInfo(&seen_at_open);
  if ((types & 0xF) == 1 && params[0].value.a == kSessRefuseOpen) return kSessRefused;
  if ((types & 0xF) == 1 && params[0].value.a == kSessHangUnseenOpen) poll_own_pipe();
  return TEE_SUCCESS;
}

TEE_Result TA_InvokeCommandEntryPoint(void *, uint32_t cmd, uint32_t, TEE_Param p[4]) {
  switch (cmd) {
    case kSessReverse: {
      auto *in = static_cast<uint8_t *>(p[0].memref.buffer);
      auto *out = static_cast<uint8_t *>(p[1].memref.buffer);
      uint32_t n = p[0].memref.size < p[1].memref.size ? p[0].memref.size : p[1].memref.size;
      for (uint32_t i = 0; i < n; ++i) out[i] = in[p[0].memref.size - 1 - i];
      p[1].memref.size = n;
      uint32_t w[4];
      memcpy(w, &_ta_cfg->uuid, sizeof(w));
      p[2].value.a = w[0];
      p[2].value.b = w[1];
      return TEE_SUCCESS;
    }
    case kSessOverReport:
      p[0].memref.size += p[1].value.a ? p[1].value.a : 1;
      return TEE_SUCCESS;
    case kSessBadOffset: {
      // The first memory reference's data starts right after the header,
      // so the slots lie just before it.
      auto *buf = static_cast<uint8_t *>(p[0].memref.buffer) - ZTA_SHM_DATA_OFFSET;
      reinterpret_cast<zta_shm_layout *>(buf)->slot[0].a = p[1].value.a;
      return TEE_SUCCESS;
    }
    case kSessCrash:
      *static_cast<int volatile *>(nullptr) = 1;
      return TEE_SUCCESS;
    case kSessCallerInfo:
      if (p[0].memref.size < 20 || p[1].memref.size < 20) return TEE_ERROR_SHORT_BUFFER;
      TEE_GetCallerInfo(static_cast<TEE_Identity *>(p[0].memref.buffer));
      memcpy(p[1].memref.buffer, &seen_at_open, 20);
      p[0].memref.size = p[1].memref.size = 20;
      return TEE_SUCCESS;
    case kSessTouch: {
      auto *b = static_cast<uint8_t *>(p[0].memref.buffer);
      if (p[0].memref.size == 0) return TEE_ERROR_BAD_PARAMETERS;
      ++b[0];
      ++b[p[0].memref.size - 1];
      return TEE_SUCCESS;
    }
    case kSessDie:
      kill(getpid(), SIGKILL);
      return TEE_SUCCESS;
    case kSessHangOnQuit:
      hang_on_quit = true;
      return TEE_SUCCESS;
    case kSessHang:
      for (;;) pause();
    case kSessHangHidingCaller: {
      // What a TA that lies would say of the call it serves: nothing.
      ZtaMgmt::Call_chain none;
      ZtaMgmt::Chain_scope hidden(none);
      for (;;) pause();
    }
    case kSessHangAnswering:
      // Stuck in this entry point, yet the main thread answers whatever
      // reaches it, a no-op among them.
      for (;;) {
        l4_umword_t label = 0;
        l4_msgtag_t t = l4_ipc_wait(l4_utcb(), &label, L4_IPC_NEVER);
        while (!t.has_error()) t = l4_ipc_reply_and_wait(l4_utcb(), l4_msgtag(-L4_ENOSYS, 0, 0, 0), &label, L4_IPC_SEND_TIMEOUT_0);
      }
    case kSessHangOnClose:
      hang_on_close = true;
      return TEE_SUCCESS;
    case kSessSlowClose:
      slow_close_mark.assign(static_cast<char const *>(p[0].memref.buffer), p[0].memref.size);
      slow_close_ms = p[1].value.a;
      return TEE_SUCCESS;
    case kSessSlow: {
      std::string path(static_cast<char const *>(p[0].memref.buffer), p[0].memref.size);
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) return TEE_ERROR_GENERIC;
      close(fd);
      timespec left{time_t(p[1].value.a / 1000), long(p[1].value.a % 1000) * 1000000};
      while (nanosleep(&left, &left) != 0) {
      }
      return TEE_SUCCESS;
    }
    case kSessHangRenewing:
      // What a TA that lies would say: always just begun.
      for (;;) {
        ZtaMgmt::Call_chain none;
        ZtaMgmt::Chain_scope again(none);
        timespec ms50{0, 50000000};
        nanosleep(&ms50, nullptr);
      }
    case kSessHoldThenLock: {
      if (!hold_until_gone(p[0])) return TEE_ERROR_GENERIC;
    }
      [[fallthrough]];
    case kSessFileLockKeep:
    case kSessFileLockWait: {
      unsigned long vfs = 0;
      if (qv_cre_sem(&vfs, 0, 1, "TZ_vfs") < 0) return TEE_ERROR_GENERIC;
      if (qv_wai_sem(vfs, 1, QV_SEM_WAIT_FOREVER) != 0) return TEE_ERROR_BUSY;
      if (cmd == kSessFileLockWait && qv_sig_sem(vfs, 1) != 0) return TEE_ERROR_GENERIC;
      return TEE_SUCCESS;
    }
    case kSessFileLockTwice:
    case kSessFileLockBeside:
      return wait_on_own_file_lock(cmd == kSessFileLockBeside);
    case kSessHangUnseen:
      poll_own_pipe();
    case kSessHangOnOwnCall:
      call_own_held_gate();
    case kSessHangOnOwnLock:
    case kSessHangOnOwnLockSpinning:
      wait_own_lock(cmd == kSessHangOnOwnLockSpinning);
    case kSessHangSharedLock:
      wait_shared_word();
    case kSessHangRoomWait:
      wait_for_room();
    case kSessWork:
      work_for(p[0].value.a);
      return TEE_SUCCESS;
    case kSessSpin:
      spin_for_good();
    case kSessWaitForGood: {
      unsigned long id = 0;
      if (qv_cre_sem(&id, 0, 1, "") < 0) return TEE_ERROR_GENERIC;
      qv_wai_sem(id, 1, QV_SEM_WAIT_FOREVER);
      return TEE_ERROR_GENERIC;
    }
    case kSessHoldClose:
      hold_close_mark.assign(static_cast<char const *>(p[0].memref.buffer), p[0].memref.size);
      return TEE_SUCCESS;
    case kSessCount: {
      static uint32_t counted = 0;
      p[0].value.a = ++counted;
      return TEE_SUCCESS;
    }
    case kSessLate: {
      uint32_t ms = uint32_t(uint64_t(ZtaMgmt::call_bound_ms()) * 9 / 10);
      timespec left{time_t(ms / 1000), long(ms % 1000) * 1000000};
      while (nanosleep(&left, &left) != 0) {
      }
      return TEE_SUCCESS;
    }
    case kSessHold: {
      if (!hold_until_gone(p[0])) return TEE_ERROR_GENERIC;
      auto *in = static_cast<uint8_t const *>(p[1].memref.buffer);
      auto *out = static_cast<uint8_t *>(p[2].memref.buffer);
      uint32_t n = p[1].memref.size < p[2].memref.size ? p[1].memref.size : p[2].memref.size;
      for (uint32_t i = 0; i < n; ++i) out[i] = in[p[1].memref.size - 1 - i];
      p[2].memref.size = n;
      return p[3].value.a;
    }
    default:
      return kSessRefused;
  }
}

void TA_CloseSessionEntryPoint(void *) {
  while (hang_on_close) pause();
  if (!hold_close_mark.empty()) {
    std::string mark;
    mark.swap(hold_close_mark);
    hold_until_gone(mark);
  }
  if (slow_close_ms == 0) return;
  int fd = open(slow_close_mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
  timespec left{time_t(slow_close_ms / 1000), long(slow_close_ms % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0) {
  }
}
}
