// A task for the normal-world clock tests, started beside the normal-world
// stand-in:
//   ree    answers of every form, the mode, a null record, and the normal
//          world going away in the middle of a request
//   ree gate  the same through the real gate, which answers every request
//          with label 0 and waits for the normal world as long as it takes:
//          the refused answers and the normal world going away are the
//          stand-in's alone
//   nocap  a task without TZ_reetime
//   short  a task whose clock answers with too few words
//   serve N  the clock server for short: answers every request with N
//          words (fewer than the 2 a time needs)
// Ends with 0, or the number of the failed check.
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/ipc_gate.h>
#include <nw_control_protocol.h>
#include <qv_time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// A control request; the answer words land in out.
bool control(std::initializer_list<l4_uint32_t> words, l4_uint32_t *out = nullptr, unsigned nout = 0) {
  l4_utcb_t *u = l4_utcb();
  unsigned n = 0;
  for (l4_uint32_t w : words) u->mrs.mr[n++] = w;
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("nw_control"), u, l4_msgtag(0, n, 0, 0), L4_IPC_NEVER);
  if (l4_msgtag_has_error(t) || l4_msgtag_label(t) != 0) return false;
  for (unsigned i = 0; i < nout; ++i) out[i] = l4_uint32_t(u->mrs.mr[i]);
  return true;
}

// Time requests taken and the last mode.
bool stats(l4_uint32_t *requests, long long *mode) {
  l4_uint32_t w[4];
  if (!control({NW_CTL_STATS}, w, 4)) return false;
  *requests = w[1];
  *mode = (long long)(((unsigned long long)w[3] << 32) | w[2]);
  return true;
}

constexpr qv_time_record kUntouched = {0xAAAA5555u, 0x5555AAAAu};

bool same(qv_time_record a, qv_time_record b) { return a.seconds == b.seconds && a.millis == b.millis; }

int ree(bool through_gate) {
  // The TEE must be up before its clock service is asked.
  if (!control({NW_CTL_WAIT_READY})) return 60;
  struct {
    char const *what;
    l4_int32_t label;
    l4_uint32_t sec, usec;
    int ret;
    qv_time_record want;
  } const cases[] = {
      {"7 s and 999 us is 7 s 0 ms", 0, 7, 999, 0, {7, 0}},
      {"microseconds become milliseconds", 0, 12, 999999, 0, {12, 999}},
      {"all of the seconds word", 0, 0xFFFFFFFFu, 1000, 0, {0xFFFFFFFFu, 1}},
      {"microseconds divide as a signed word", 0, 5, l4_uint32_t(-1500), 0, {5, l4_uint32_t(-1)}},
      {"label -38 fails", -38, 1, 1, -1, kUntouched},
      {"label -1 fails", -1, 1, 1, -1, kUntouched},
  };
  int check = 1;
  for (auto const &c : cases) {
    if (through_gate && c.label != 0) {
      check += 2;
      continue;
    }
    if (!control({NW_CTL_TIME_ANSWER, l4_uint32_t(c.label), c.sec, c.usec})) return check;
    qv_time_record t = kUntouched;
    int r = _GetREETime(&t, 0);
    if (r != c.ret || !same(t, c.want)) {
      std::fprintf(stderr, "%s: %d {%u, %u}\n", c.what, r, t.seconds, t.millis);
      return check + 1;
    }
    check += 2;
  }

  // The mode travels unchanged and the gate widens it with its sign.
  struct {
    int (*call)(qv_time_record *);
    int mode;
  } const modes[] = {{GetREETimeMode1, 1}, {GetREETimeMode0, 0}, {[](qv_time_record *t) { return _GetREETime(t, -5); }, -5}};
  for (auto const &m : modes) {
    qv_time_record t = kUntouched;
    l4_uint32_t n = 0;
    long long mode = 0;
    if (m.call(&t) != 0 || same(t, kUntouched) || !stats(&n, &mode) || mode != m.mode) return check;
    ++check;
  }

  // A null record: the exchange still takes place.
  l4_uint32_t before = 0, after = 0;
  long long mode = 0;
  if (!stats(&before, &mode) || _GetREETime(nullptr, 1) != 0 || !stats(&after, &mode) || after != before + 1)
    return 40;

  if (through_gate) return 0;
  // The normal world ends while it holds the request: an IPC error.
  if (!control({NW_CTL_END_AT_TIME})) return 41;
  qv_time_record t = kUntouched;
  if (_GetREETime(&t, 0) != -1 || !same(t, kUntouched)) return 42;
  return 0;
}

int nocap() {
  qv_time_record t = kUntouched;
  if (_GetREETime(&t, 0) != -1 || !same(t, kUntouched)) return 50;
  if (GetREETimeMode1(nullptr) != -1) return 51;
  return 0;
}

int short_answer() {
  qv_time_record t = kUntouched;
  if (_GetREETime(&t, 0) != -1 || !same(t, kUntouched)) return 60;
  return 0;
}

// Answers every request on TZ_reetime with the given number of words, the
// first of them a plausible time.
int serve(unsigned words) {
  l4_cap_idx_t gate = l4re_env_get_cap("TZ_reetime");
  if (l4_is_invalid_cap(gate) || l4_error(l4_ipc_gate_bind_thread(gate, L4RE_MAIN_THREAD_CAP, 0x10)) != 0) return 70;
  l4_utcb_t *u = l4_utcb();
  l4_umword_t label = 0;
  l4_msgtag_t tag = l4_ipc_wait(u, &label, L4_IPC_NEVER);
  for (;;) {
    if (l4_msgtag_has_error(tag)) {
      tag = l4_ipc_wait(u, &label, L4_IPC_NEVER);
      continue;
    }
    u->mrs.mr[0] = 1234;
    tag = l4_ipc_reply_and_wait(u, l4_msgtag(0, words, 0, 0), &label, L4_IPC_NEVER);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && !std::strcmp(argv[1], "ree")) return ree(argc >= 3 && !std::strcmp(argv[2], "gate"));
  if (argc >= 2 && !std::strcmp(argv[1], "nocap")) return nocap();
  if (argc >= 2 && !std::strcmp(argv[1], "short")) return short_answer();
  if (argc >= 3 && !std::strcmp(argv[1], "serve")) return serve(unsigned(std::atoi(argv[2])));
  return 64;
}
