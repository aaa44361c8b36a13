// Client of the TZ_sem service: one IPC exchange a call; a wait for the
// service's own lock is held there, any other wait polls.
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <l4/util/util.h>
#include <qv_sem.h>
#include <tz_sem_protocol.h>

#include <time.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned long kPollMs = 10;
// How long a wait for ever lets the service hold one call.
constexpr uint32_t kHoldMs = 1000;

uint64_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

// The service's gate, looked up on every call; invalid when missing or
// not a capability of this task.
l4_cap_idx_t sem_server() {
  l4_cap_idx_t c = l4re_env_get_cap("TZ_sem");
  if (l4_is_invalid_cap(c)) return L4_INVALID_CAP;
  if (l4_msgtag_label(l4_task_cap_valid(L4RE_THIS_TASK_CAP, c)) != 1) return L4_INVALID_CAP;
  return c;
}

// Sends words [0, n) with label 0, no time-out. False on an IPC error, a
// non-zero label or an answer shorter than want words.
bool exchange(l4_cap_idx_t srv, unsigned n, unsigned want) {
  l4_utcb_t *u = l4_utcb();
  l4_msgtag_t t = l4_ipc_call(srv, u, l4_msgtag(0, n, 0, 0), L4_IPC_NEVER);
  return !l4_msgtag_has_error(t) && l4_msgtag_label(t) == 0 && l4_msgtag_words(t) >= want;
}

int word0() { return int(uint32_t(l4_utcb_mr()->mr[0])); }

int simple_op(uint32_t op, unsigned long id, int count, unsigned nwords) {
  l4_cap_idx_t srv = sem_server();
  if (l4_is_invalid_cap(srv)) return -1;
  l4_umword_t *mr = l4_utcb_mr()->mr;
  mr[0] = op;
  mr[1] = uint32_t(id);
  mr[2] = uint32_t(count);
  return exchange(srv, nwords, 1) ? word0() : -2;
}

}  // namespace

extern "C" {

int qv_cre_sem(unsigned long *id, int a, int b, const char *name) {
  if (!id || !name) return -1;
  size_t n = strnlen(name, TZ_SEM_MAX_NAME + 1);
  // A longer name cannot travel; sending the request without it would
  // make every such caller share one nameless semaphore.
  if (n > TZ_SEM_MAX_NAME) return -1;
  l4_cap_idx_t srv = sem_server();
  if (l4_is_invalid_cap(srv)) return -1;
  uint32_t packed[TZ_SEM_MAX_NAME / 4];
  tz_sem_pack_name(name, uint32_t(n), packed);
  l4_umword_t *mr = l4_utcb_mr()->mr;
  mr[0] = TZ_SEM_OP_CREATE;
  mr[1] = uint32_t(a);
  mr[2] = uint32_t(b);
  mr[3] = uint32_t(n);
  unsigned nw = unsigned((n + 3) / 4);
  for (unsigned i = 0; i < nw; ++i) mr[TZ_SEM_CREATE_HEAD_WORDS + i] = packed[i];
  if (!exchange(srv, TZ_SEM_CREATE_HEAD_WORDS + nw, 2)) return -2;
  *id = uint32_t(mr[0]);
  return int(uint32_t(mr[1]));
}

int qv_sig_sem(unsigned long id, int count) { return simple_op(TZ_SEM_OP_SIGNAL, id, count, 3); }

int qv_del_sem(unsigned long id) { return simple_op(TZ_SEM_OP_DELETE, id, 0, 2); }

int qv_grant_sem(unsigned long id, long task) {
  if (task <= 0) return -1;
  return simple_op(TZ_SEM_OP_GRANT, id, int(task), 3);
}

int qv_wai_sem(unsigned long id, int count, unsigned long timeout_ms) {
  l4_cap_idx_t srv = sem_server();
  if (l4_is_invalid_cap(srv)) return -1;
  bool forever = uint32_t(timeout_ms) == 0xFFFFFFFFu;
  unsigned long allowed = uint32_t(timeout_ms) / kPollMs;
  if (allowed == 0) allowed = 1;
  uint64_t until = now_ms() + uint32_t(timeout_ms);
  unsigned long made = 0;
  for (;;) {
    // The service may hold the wait up to the time the caller still waits.
    uint64_t now = now_ms();
    l4_umword_t *mr = l4_utcb_mr()->mr;
    mr[0] = TZ_SEM_OP_WAIT;
    mr[1] = uint32_t(id);
    mr[2] = uint32_t(count);
    mr[3] = forever ? kHoldMs : uint32_t(until > now ? until - now : 0);
    if (!exchange(srv, 4, 1)) {
      std::printf("qv_wai_sem ==> call ios.call failed!\n");
      std::fflush(stdout);
      return -2;
    }
    int r = word0();
    if (r == 0 || r == 3) return r;
    // A refused request (a bad count) never succeeds: polling for ever on
    // it would hang the caller.
    if (r < 0) return r;
    if (r == TZ_SEM_WAIT_ASK_AGAIN) {
      if (!forever && now_ms() >= until) return 1;
      continue;
    }
    ++made;
    if (!forever && made >= allowed) return r;
    l4_sleep(int(kPollMs));
  }
}

}  // extern "C"
