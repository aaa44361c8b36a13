// Open, invoke and close of the real test TA through the driver simulator,
// the real gate and the loader (armhf tree), beside a raw IPC chain of as
// many hops between plain tasks of the host layer, in one run. The program
// boots the same world as the end-to-end test and runs the benchmarks in a
// task of it, started as "zta_e2e_bench client".
//
// Hops of one call through the TEE: client -> driver simulator, driver ->
// gate (through the monitor), gate -> loader, loader -> TA; open, invoke and
// close each take that path, so one iteration is three chains of kHops.
#include <benchmark/benchmark.h>
#include <nw_bench_task.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/sys/factory.h>
#include <l4/sys/ipc_gate.h>
#include <pthread-l4.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>

#include "e2e_world.h"
#include "nw_client_calls.h"

namespace {

constexpr int kHops = 4;
constexpr int kCallsPerIteration = 3;  // open, invoke, close

// The echo command of the test TA: bytes in, reversed bytes out.
bool echo(uint32_t session) {
  constexpr uint32_t kIn = 0x1000, kOut = 0x2000;
  std::memcpy(zta_nw::pool() + kIn, "abcdef", 6);
  std::vector<zta_nw::Param> p = {
      {9, zta_nw::kPool + kIn, 6, 0}, {10, zta_nw::kPool + kOut, 8, 0}, {2, 0x55, 0x66, 0}};
  return zta_nw::post(zta_nw::header(1, 1, session, 3), p) && zta_nw::result().ret == 0;
}

bool close_session(uint32_t session) {
  return zta_nw::post(zta_nw::header(2, 0, session, 0), {}) && zta_nw::result().ret == 0;
}

// A held session keeps the TA's instance up, so the timed calls measure the
// path and not the start of a TA task.
void BM_OpenInvokeClose(benchmark::State &state) {
  optee_msg_record held = zta_nw::open(zta_nw::kTestZta);
  if (held.ret != 0) {
    state.SkipWithError("the held session did not open");
    return;
  }
  for (auto _ : state) {
    optee_msg_record r = zta_nw::open(zta_nw::kTestZta);
    if (r.ret != 0 || !echo(r.session) || !close_session(r.session)) {
      state.SkipWithError("open, invoke or close failed");
      break;
    }
  }
  close_session(held.session);
}
BENCHMARK(BM_OpenInvokeClose)->UseRealTime();

// kHops tasks, each serving one gate: a call to the first is passed on down
// the chain and the answers come back the same way.
void BM_RawIpcChain(benchmark::State &state) {
  l4_cap_idx_t gates[kHops];
  for (auto &g : gates) {
    g = l4re_util_cap_alloc();
    if (l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, g, L4_INVALID_CAP, 0)) < 0) {
      state.SkipWithError("no gate");
      return;
    }
  }
  pid_t pids[kHops];
  for (int i = 0; i < kHops; ++i) {
    pids[i] = fork();
    if (pids[i] != 0) continue;
    l4_ipc_gate_bind_thread(gates[i], pthread_getl4cap(pthread_self()), 0x1000);
    l4_umword_t label;
    l4_msgtag_t t = l4_ipc_wait(l4_utcb(), &label, L4_IPC_NEVER);
    for (;;) {
      if (t.has_error()) {
        t = l4_ipc_wait(l4_utcb(), &label, L4_IPC_NEVER);
        continue;
      }
      l4_umword_t v = l4_utcb_mr()->mr[0];
      if (i + 1 < kHops) {
        l4_ipc_call(gates[i + 1], l4_utcb(), l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
        l4_utcb_mr()->mr[0] = v;
      }
      if (v == 0) _exit(0);
      l4_utcb_mr()->mr[0] = v + 1;
      t = l4_ipc_reply_and_wait(l4_utcb(), l4_msgtag(0, 1, 0, 0), &label, L4_IPC_SEND_TIMEOUT_0);
    }
  }
  for (auto _ : state) {
    for (int c = 0; c < kCallsPerIteration; ++c) {
      l4_utcb_mr()->mr[0] = 1;
      l4_msgtag_t t = l4_ipc_call(gates[0], l4_utcb(), l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
      if (t.has_error()) state.SkipWithError("chain call failed");
    }
  }
  l4_utcb_mr()->mr[0] = 0;
  l4_ipc_send(gates[0], l4_utcb(), l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  for (pid_t p : pids) waitpid(p, nullptr, 0);
  for (auto g : gates) l4re_util_cap_free_um(g);
}
BENCHMARK(BM_RawIpcChain)->UseRealTime();

int run_world(char const *self, int argc, char **argv) {
  std::string dir;
  if (!zta_e2e::prepare(&dir)) return 1;
  nw_test::Gate_world w = zta_e2e::world(dir);
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(" ") + argv[i];
  std::string cfg = zta_e2e::config(w) + "task bench " + self + " client" + args + "\ncap bench nw_control ctl\n";
  std::string err;
  int st = nw_test::run_peer_named(cfg, "bench", zta_e2e::services(), &err);
  if (!err.empty()) std::fprintf(stderr, "zta_e2e_bench: %s\n", err.c_str());
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) return 1;
  return st;
}

// In the task: wait until the TEE is up, then run the benchmarks.
int run_client(int argc, char **argv) {
  if (!zta_nw::attach()) return 1;
  return nw_test::run_benchmarks(argc, argv, 1);
}

}  // namespace

int main(int argc, char **argv) { return nw_test::bench_task_main(argc, argv, 2, run_client, run_world); }
