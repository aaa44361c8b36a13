// Tasks for the VM object test:
//   monitor  serves the gate "monitor" as a test secure monitor: a call of
//            function f with arguments a, b answers status 0 and the words
//            a, b, f + 3, f + 4, ... f + 8; function 0xDEAD answers label -5
//   client   makes a VM object and issues function 0x33000008 with 5, 6;
//            ends with 0 when the results arrived in words 0-8
// Ends with 0, or the number of the failed check.
#include <l4/host/secure_monitor_link.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <l4/sys/factory.h>
#include <l4/sys/ipc.h>
#include <l4/sys/ipc_gate.h>
#include <l4/sys/vm.h>

#include <cstring>

namespace {

int monitor() {
  l4_cap_idx_t gate = l4re_env_get_cap("monitor");
  if (l4_is_invalid_cap(gate)) return 1;
  if (l4_error(l4_ipc_gate_bind_thread(gate, L4RE_MAIN_THREAD_CAP, 0x10)) < 0) return 3;
  l4_utcb_t *u = l4_utcb();
  l4_umword_t label = 0;
  l4_msgtag_t tag = l4_ipc_wait(u, &label, L4_IPC_NEVER);
  for (;;) {
    if (tag.has_error()) {
      tag = l4_ipc_wait(u, &label, L4_IPC_NEVER);
      continue;
    }
    l4_msgtag_t reply;
    l4_uint32_t f = l4_uint32_t(u->mrs.mr[0]);
    if (tag.label() != L4RE_MONITOR_PROTO || tag.words() < 3) {
      reply = l4_msgtag(-L4_EBADPROTO, 0, 0, 0);
    } else if (f == 0xDEAD) {
      reply = l4_msgtag(-L4_EIO, 0, 0, 0);
    } else {
      l4_uint32_t a = l4_uint32_t(u->mrs.mr[1]), b = l4_uint32_t(u->mrs.mr[2]);
      u->mrs.mr[0] = 0;
      u->mrs.mr[1] = a;
      u->mrs.mr[2] = b;
      for (unsigned i = 3; i < L4_VM_SMC_RESULT_WORDS; ++i) u->mrs.mr[i] = f + i;
      reply = l4_msgtag(0, L4_VM_SMC_RESULT_WORDS, 0, 0);
    }
    tag = l4_ipc_reply_and_wait(u, reply, &label, L4_IPC_NEVER);
  }
}

int client() {
  l4_cap_idx_t vm = l4re_util_cap_alloc();
  if (l4_error(l4_factory_create_vm(L4RE_FACTORY_CAP, vm)) < 0) return 10;
  l4_uint32_t const fid = 0x33000008;
  l4_msgtag_t t = l4_vm_smc_call(vm, fid, 5, 6);
  if (t.has_error() || t.label() != 0) return 11;
  l4_umword_t const *mr = l4_utcb_mr()->mr;
  if (mr[0] != 0 || mr[1] != 5 || mr[2] != 6) return 12;
  for (unsigned i = 3; i < L4_VM_SMC_RESULT_WORDS; ++i)
    if (mr[i] != fid + i) return 13;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 100;
  if (!std::strcmp(argv[1], "monitor")) return monitor();
  if (!std::strcmp(argv[1], "client")) return client();
  return 100;
}
