// The VM object: calls the in-process monitor table knows stay in the
// task; the others reach a monitor task, from this task and from a task
// started after the link was made, with the results in words 0-8.
#include <gtest/gtest.h>
#include <l4/host/secure_monitor_link.h>
#include <l4/host/task_process.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <l4/sys/factory.h>
#include <l4/sys/vm.h>
#include <secure_monitor.h>
#include <signal.h>
#include <stdlib.h>

namespace {

constexpr l4_uint32_t kQueueMem = 0x33000008;

l4_cap_idx_t make_vm() {
  l4_cap_idx_t vm = l4re_util_cap_alloc();
  EXPECT_EQ(l4_error(l4_factory_create_vm(L4RE_FACTORY_CAP, vm)), 0);
  return vm;
}

// Runs first: no monitor task is linked yet.
TEST(VmObject, AKnownCallStaysLocalAndAnUnknownOneIsRefusedWithoutAMonitor) {
  l4_cap_idx_t vm = make_vm();
  l4_umword_t *mr = l4_utcb_mr()->mr;
  for (unsigned i = 0; i < L4_VM_SMC_RESULT_WORDS; ++i) mr[i] = 0x5A5A;
  l4_msgtag_t t = l4_vm_smc_call(vm, SMC_GET_ENTROPY, 0, 0);
  ASSERT_FALSE(t.has_error());
  EXPECT_EQ(t.label(), 0);
  EXPECT_EQ(t.words(), unsigned(L4_VM_SMC_RESULT_WORDS));
  EXPECT_EQ(mr[0], SMC_RET_SUCCESS);
  EXPECT_EQ(mr[8], 0u) << "every result word is written";

  t = l4_vm_smc_call(vm, kQueueMem, 0, 0);
  EXPECT_EQ(t.label(), 0);
  EXPECT_EQ(l4_uint32_t(mr[0]), SMC_RET_UNKNOWN);

  // The task protocol's other operations are not the VM's.
  mr[0] = 1;
  t = l4_ipc_call(vm, l4_utcb(), l4_msgtag(L4_PROTO_TASK, 1, 0, 0), L4_IPC_NEVER);
  EXPECT_EQ(t.label(), -L4_ENOSYS);
  mr[0] = KERNEL_VM_OP_SMC;
  t = l4_ipc_call(vm, l4_utcb(), l4_msgtag(L4_PROTO_TASK, 2, 0, 0), L4_IPC_NEVER);
  EXPECT_EQ(t.label(), -L4_EINVAL) << "no function identifier";
}

TEST(VmObject, ACallReachesTheMonitorTaskAndItsResultsArriveInWordsZeroToEight) {
#ifdef L4RE_TEST_EMULATOR
  setenv("L4RE_EXEC_WRAPPER", L4RE_TEST_EMULATOR, 1);
#endif
  l4_cap_idx_t gate = l4re_util_cap_alloc();
  ASSERT_EQ(l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, gate, L4_INVALID_CAP, 0)), 0);
  L4Re::Host::Task_process monitor;
  ASSERT_EQ(monitor.add_named_cap("monitor", gate, L4_CAP_FPAGE_RWSD), 0);
  ASSERT_EQ(monitor.start(L4RE_VM_PEER, {L4RE_VM_PEER, "monitor"}), 0);
  ASSERT_EQ(L4Re::Host::set_secure_monitor(gate), 0);
  EXPECT_EQ(L4Re::Host::set_secure_monitor(L4RE_FACTORY_CAP), -L4_EINVAL);

  // From this task.
  l4_cap_idx_t vm = make_vm();
  l4_umword_t *mr = l4_utcb_mr()->mr;
  l4_msgtag_t t = l4_vm_smc_call(vm, kQueueMem, 0x1000, 0x2000);
  ASSERT_FALSE(t.has_error());
  EXPECT_EQ(t.label(), 0);
  EXPECT_EQ(mr[0], 0u);
  EXPECT_EQ(mr[1], 0x1000u);
  EXPECT_EQ(mr[2], 0x2000u);
  for (unsigned i = 3; i < L4_VM_SMC_RESULT_WORDS; ++i) EXPECT_EQ(mr[i], kQueueMem + i) << "word " << i;

  // A monitor that cannot carry the call out fails it.
  t = l4_vm_smc_call(vm, 0xDEAD, 0, 0);
  EXPECT_LT(t.label(), 0);

  // From a task started afterwards: it inherits the link.
  L4Re::Host::Task_process client;
  ASSERT_EQ(client.start(L4RE_VM_PEER, {L4RE_VM_PEER, "client"}), 0);
  L4Re::Host::Task_process::Exit how;
  ASSERT_EQ(client.wait(60000, &how), 0);
  EXPECT_TRUE(how.exited);
  EXPECT_EQ(how.status, 0);

  // The monitor task gone: the call fails, it does not hang.
  ASSERT_EQ(monitor.kill(SIGKILL), 0);
  ASSERT_EQ(monitor.wait(60000, &how), 0);
  t = l4_vm_smc_call(vm, kQueueMem, 0, 0);
  EXPECT_TRUE(t.has_error() || t.label() < 0);
}

}  // namespace
