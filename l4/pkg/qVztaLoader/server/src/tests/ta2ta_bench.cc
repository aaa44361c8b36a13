// A TA-to-TA invoke with a 4 KiB in/out memory reference (test_ta2ta_caller
// calling the session test TA through the framework), beside a bare call of
// the host layer that carries 4 KiB between two tasks through shared memory,
// in one run. The program plays the loader; counters give the time of one
// call each ("per_call"), whose ratio is the framework's cost.
#include <benchmark/benchmark.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/factory.h>
#include <l4/sys/ipc.h>
#include <l4/sys/ipc_gate.h>
#include <pthread-l4.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "launch_double.h"
#include "session_layer.h"
#include "tas/session_ta_cmds.h"

namespace {

char const kWide[] = "5e551000000000000000000000000a08";  // an 8 KiB buffer
char const kCaller[] = "5e551000000000000000000000000c01";
constexpr uint32_t kBytes = 4096;
constexpr uint32_t kRounds = 100;  // TA-to-TA calls per iteration

uint32_t types(uint32_t t0, uint32_t t1 = 0, uint32_t t2 = 0) { return t0 | t1 << 4 | t2 << 8; }

benchmark::Counter per_call() {
  return benchmark::Counter(kRounds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_TaToTaInvoke4KiB(benchmark::State &state) {
  Launch_double &d = Launch_double::get();
  d.add(kWide, ZTA_SESSION_TA_WIDE);
  d.add(kCaller, ZTA_TEST_TA2TA_CALLER);
  client_context *ctx = nullptr;
  uint32_t caller = 0, origin = 0;
  client_identity id = {};
  id.uuid = uuid_of(kCaller);
  TEE_Param none[4] = {};
  if (!d.started() || create_client_context(&ctx) != 0 ||
      TEE_OpenSession(ctx, &id, 0, none, &caller, &origin) != TEE_SUCCESS) {
    state.SkipWithError("the caller TA did not open");
    return;
  }
  TEE_UUID target = uuid_of(kWide);
  TEE_Param p[4] = {};
  p[0].memref.buffer = &target;
  p[0].memref.size = sizeof(target);
  if (TEE_InvokeCommand(caller, kCallerOpen, types(5, 1, 2), p, &origin) != TEE_SUCCESS || p[2].value.a != 0) {
    state.SkipWithError("the TA-to-TA session did not open");
    return;
  }
  for (auto _ : state) {
    TEE_Param q[4] = {};
    q[0].value.a = 0;
    q[0].value.b = kRounds;
    q[1].value.a = kBytes;
    if (TEE_InvokeCommand(caller, kCallerBench, types(1, 1, 2), q, &origin) != TEE_SUCCESS || q[2].value.a != 0) {
      state.SkipWithError("a TA-to-TA invoke failed");
      break;
    }
  }
  state.counters["per_call"] = per_call();
  TEE_CloseSession(caller);
}
BENCHMARK(BM_TaToTaInvoke4KiB)->UseRealTime();

// The same 4 KiB each way through a page both tasks share, and one IPC call
// to a task whose server touches the bytes as the target TA does.
void BM_HostCall4KiB(benchmark::State &state) {
  void *shared = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  l4_cap_idx_t gate = l4re_util_cap_alloc();
  if (shared == MAP_FAILED || l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, gate, L4_INVALID_CAP, 0)) < 0) {
    state.SkipWithError("no page or gate");
    return;
  }
  auto *page = static_cast<uint8_t *>(shared);
  pid_t pid = fork();
  if (pid == 0) {
    l4_ipc_gate_bind_thread(gate, pthread_getl4cap(pthread_self()), 0x1000);
    l4_umword_t label;
    l4_msgtag_t t = l4_ipc_wait(l4_utcb(), &label, L4_IPC_NEVER);
    for (;;) {
      if (t.has_error()) {
        t = l4_ipc_wait(l4_utcb(), &label, L4_IPC_NEVER);
        continue;
      }
      if (l4_utcb_mr()->mr[0] == 0) _exit(0);
      ++page[0];
      ++page[kBytes - 1];
      t = l4_ipc_reply_and_wait(l4_utcb(), l4_msgtag(0, 0, 0, 0), &label, L4_IPC_SEND_TIMEOUT_0);
    }
  }
  std::vector<uint8_t> buf(kBytes, 0x11);
  for (auto _ : state) {
    for (uint32_t i = 0; i < kRounds; ++i) {
      std::memcpy(page, buf.data(), kBytes);
      l4_utcb_mr()->mr[0] = 1;
      if (l4_ipc_call(gate, l4_utcb(), l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER).has_error()) {
        state.SkipWithError("call failed");
        break;
      }
      std::memcpy(buf.data(), page, kBytes);
    }
  }
  state.counters["per_call"] = per_call();
  l4_utcb_mr()->mr[0] = 0;
  l4_ipc_send(gate, l4_utcb(), l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  waitpid(pid, nullptr, 0);
  l4re_util_cap_free_um(gate);
  munmap(shared, kBytes);
}
BENCHMARK(BM_HostCall4KiB)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
