// Round trip of a host-layer call between two processes, beside a raw
// seqpacket round trip between two processes in the same run.
#include <benchmark/benchmark.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/factory.h>
#include <l4/sys/ipc_gate.h>
#include <l4/sys/task.h>
#include <pthread-l4.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Times a two-word round trip between a parent and its forked child, first through an L4 gate,
// then over a seqpacket socket pair. In both, the child adds one to word 0 and the parent sends
// the answer back as its next request. Each child is stopped and reaped after the timed loop.
void BM_HostLayerCall(benchmark::State &state) {
  l4_cap_idx_t gate = l4re_util_cap_alloc();
  l4_factory_create_gate(L4RE_FACTORY_CAP, gate, L4_INVALID_CAP, 0);
  pid_t pid = fork();
  if (pid == 0) {
    l4_ipc_gate_bind_thread(gate, pthread_getl4cap(pthread_self()), 0x1000);
    l4_umword_t label;
    l4_msgtag_t t = l4_ipc_wait(l4_utcb(), &label, L4_IPC_NEVER);
    for (;;) {
      if (t.has_error()) {
        // After an error there is no request to answer, so wait without replying.
        t = l4_ipc_wait(l4_utcb(), &label, L4_IPC_NEVER);
        continue;
      }
      if (l4_utcb_mr()->mr[0] == 0) _exit(0);
      l4_utcb_mr()->mr[0] += 1;
      t = l4_ipc_reply_and_wait(l4_utcb(), l4_msgtag(0, 2, 0, 0), &label, L4_IPC_SEND_TIMEOUT_0);
    }
  }
  // Gives up this process's right to serve the gate, after the fork so that the child keeps its
  // own.
  l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(gate, 0, L4_CAP_FPAGE_D), L4_FP_ALL_SPACES);
  // Starts at 1 because 0 in word 0 stops the server; requests then carry 1, 2, 3.
  l4_umword_t v = 1;
  for (auto _ : state) {
    l4_utcb_mr()->mr[0] = v;
    l4_utcb_mr()->mr[1] = 7;
    l4_msgtag_t t = l4_ipc_call(gate, l4_utcb(), l4_msgtag(0, 2, 0, 0), L4_IPC_NEVER);
    if (t.has_error()) state.SkipWithError("call failed");
    v = l4_utcb_mr()->mr[0];
  }
  // Sent, not called: the child exits on 0 without replying.
  l4_utcb_mr()->mr[0] = 0;
  l4_ipc_send(gate, l4_utcb(), l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  waitpid(pid, nullptr, 0);
  l4re_util_cap_free_um(gate);
}
BENCHMARK(BM_HostLayerCall);

void BM_RawSeqpacketRoundTrip(benchmark::State &state) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // With this copy left open, the child's read would not see end of file when the parent closes
    // its end.
    close(sv[0]);
    uint32_t msg[2];
    while (read(sv[1], msg, sizeof(msg)) == sizeof(msg)) {
      msg[0] += 1;
      if (write(sv[1], msg, sizeof(msg)) != sizeof(msg)) break;
    }
    _exit(0);
  }
  close(sv[1]);
  uint32_t msg[2] = {1, 7};
  for (auto _ : state) {
    if (write(sv[0], msg, sizeof(msg)) != sizeof(msg) || read(sv[0], msg, sizeof(msg)) != sizeof(msg))
      state.SkipWithError("raw round trip failed");
  }
  // Makes the child's read return 0, ending its loop; waitpid would otherwise block.
  close(sv[0]);
  waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_RawSeqpacketRoundTrip);

}  // namespace

BENCHMARK_MAIN();
