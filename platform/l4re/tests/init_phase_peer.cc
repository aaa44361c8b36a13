// Tasks for the start-up phase test:
//   gate WORDS TIMEOUT_MS  plays the gate's side: serves "TZ_msg" (0x42
//                          relays 0, 0x43 0xAA55, 0x44 0x55AA to the main
//                          thread), and the main thread sends goon messages
//                          to "ned_goon_signal" and writes every word it
//                          gets to WORDS, one a line ("timeout" for a wait
//                          that ran out). Phase 1 fails on a time-out (exit
//                          1); phase 0 sends the next goon. After 0x55AA it
//                          parks, as the gate does, until it is stopped.
//   announce               announces itself through "TZ_msg" (0x42), ends 0
//   silent                 never announces itself; waits to be stopped
#include <l4/re/env.h>
#include <l4/re/util/object_registry>
#include <l4/sys/ipc.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Words the main thread has written down; TZ_msg answers only after its
// word is on file, so whoever hears the answer finds the word there.
std::mutex recorded_mu;
std::condition_variable recorded_cv;
unsigned recorded = 0;

void note_recorded() {
  std::lock_guard<std::mutex> l(recorded_mu);
  ++recorded;
  recorded_cv.notify_all();
}

l4_timeout_s timeout_ms(long ms) {
  unsigned long long us = (unsigned long long)ms * 1000;
  unsigned exp = 0;
  while ((us >> exp) > 1023) ++exp;
  return l4_timeout_rel(unsigned(us >> exp), exp);
}

class Msg : public L4::Server_object {
 public:
  int dispatch(l4_umword_t, L4::Ipc::Iostream &ios) override {
    l4_uint32_t op = 0;
    ios >> op;
    l4_uint32_t word;
    switch (op) {
      case 0x42: word = 0; break;
      case 0x43: word = 0xAA55; break;
      case 0x44: word = 0x55AA; break;
      default: return -38;
    }
    l4_utcb_t *u = l4_utcb();
    l4_umword_t saved[2] = {u->mrs.mr[0], u->mrs.mr[1]};
    u->mrs.mr[0] = word;
    unsigned before;
    {
      std::lock_guard<std::mutex> l(recorded_mu);
      before = recorded;
    }
    if (!l4_ipc_send(L4RE_MAIN_THREAD_CAP, u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER).has_error()) {
      std::unique_lock<std::mutex> l(recorded_mu);
      recorded_cv.wait_for(l, std::chrono::seconds(30), [before] { return recorded > before; });
    }
    u->mrs.mr[0] = saved[0];
    u->mrs.mr[1] = saved[1];
    ios << l4_uint32_t(0);
    return 0;
  }
};

int gate(char const *words_path, long timeout) {
  FILE *words = std::fopen(words_path, "w");
  if (!words) return 10;
  static Msg msg;
  std::thread([] {
    L4Re::Util::Registry_server<> srv;
    if (!srv.registry()->register_obj(&msg, "TZ_msg").is_valid()) std::_Exit(11);
    srv.loop();
  }).detach();
  l4_cap_idx_t goon = l4re_env_get_cap("ned_goon_signal");
  if (l4_is_invalid_cap(goon)) return 12;
  for (int phase = 1; phase >= 0; --phase) {
    l4_uint32_t const end = phase == 1 ? 0xAA55 : 0x55AA;
    for (int turn = 0;; ++turn) {
      if (turn > 50) return 13;
      l4_utcb_t *u = l4_utcb();
      if (l4_ipc_send(goon, u, l4_msgtag(0, 0, 0, 0), L4_IPC_NEVER).has_error()) return 14;
      l4_umword_t label;
      l4_msgtag_t t = l4_ipc_wait(u, &label, l4_timeout(L4_IPC_TIMEOUT_NEVER, timeout_ms(timeout)));
      if (t.has_error()) {
        std::fprintf(words, "timeout\n");
        std::fflush(words);
        if (phase == 1) return 1;
        continue;
      }
      l4_uint32_t w = l4_uint32_t(u->mrs.mr[0]);
      std::fprintf(words, "0x%x\n", w);
      std::fflush(words);
      note_recorded();
      if (w == end) break;
      if (phase == 1 && w != 0) return 2;
    }
  }
  for (;;) pause();
}

int announce() {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = 0x42;
  l4_timeout_s to = timeout_ms(20000);
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("TZ_msg"), u, l4_msgtag(0, 1, 0, 0), l4_timeout(to, to));
  return t.has_error() || t.label() != 0 ? 20 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && !std::strcmp(argv[1], "gate")) return gate(argv[2], std::strtol(argv[3], nullptr, 0));
  if (argc == 2 && !std::strcmp(argv[1], "announce")) return announce();
  if (argc == 2 && !std::strcmp(argv[1], "silent")) {
    sleep(120);
    return 30;
  }
  return 100;
}
