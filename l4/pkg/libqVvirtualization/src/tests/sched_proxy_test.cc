// The scheduler proxy over its gateway: the priority window and the allowed
// CPUs as this task's scheduler records the forwarded request, CPU-set
// intersection, and the hot-plug interrupt reaching a bound client.
#include <gtest/gtest.h>
#include <l4/host/sched_record.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/factory.h>
#include <l4/sys/icu.h>
#include <l4/sys/irq.h>
#include <l4/sys/task.h>
#include <pthread-l4.h>
#include <sched_proxy.h>

namespace {

TEST(SchedCpuSet, Intersection) {
  struct Case {
    char const *what;
    // Offset, map and granularity, the last as a power of two. Map 0x1 at granularity 1 stands for
    // CPUs 0 and 1, so it meets 0x3 in 0x3. Map 0x2 at granularity 2 stands for CPUs 4 to 7 and
    // shares nothing with 0xF.
    Sched_cpu_set a, b, expect;
  } const cases[] = {
      {"coarse set expanded to the finer", {0, 0x1, 1}, {0, 0x3, 0}, {0, 0x3, 0}},
      {"coarse second set", {0, 0xF, 0}, {0, 0x2, 2}, {0, 0xF0 & 0xF, 0}},
      {"offsets 40 apart", {0, 0xFF, 0}, {40, 0xFF, 0}, {0, 0, 0}},
      {"larger offset keeps its place", {4, 0x3, 0}, {0, 0x30, 0}, {4, 0x3, 0}},
      {"equal offsets", {0, 0x6, 0}, {0, 0x3, 0}, {0, 0x2, 0}},
      {"granularity modulo 32", {0, 0x1, 33}, {0, 0x3, 0}, {0, 0x3, 0}},
  };
  for (auto const &c : cases) EXPECT_TRUE(sched_cpu_intersect(c.a, c.b) == c.expect) << c.what;
}

// The CPUs this task's scheduler reports.
l4_uint32_t online_cpus() {
  // The request is written by hand. With zeros for the set, the answer's word 0 is the map from
  // CPU 0 on, cut here to 32 CPUs.
  l4_utcb_mr()->mr[0] = L4_SCHEDULER_INFO_OP;
  l4_utcb_mr()->mr[1] = 0;
  l4_utcb_mr()->mr[2] = 0;
  l4_msgtag_t t = l4_ipc_call(L4RE_SCHEDULER_CAP, l4_utcb(), l4_msgtag(L4_PROTO_SCHEDULER, 3, 0, 0), L4_IPC_NEVER);
  EXPECT_EQ(l4_error(t), 0);
  return l4_uint32_t(l4_utcb_mr()->mr[0]);
}

TEST(SchedProxy, RequestsClampedThenRecordedByTheScheduler) {
  Sched_proxy proxy;
  L4::Cap<L4::Ipc_gate> gate;
  ASSERT_EQ(get_sched_cap(&proxy, &gate), 0);
  l4_cap_idx_t self = pthread_getl4cap(pthread_self());
  l4_uint32_t online = online_cpus();

  struct Case {
    char const *what;
    bool configure;
    unsigned prio;
    l4_uint32_t map;
    unsigned expect_prio;
    l4_uint32_t expect_map;
  } const cases[] = {
      {"nothing admitted before set_sched_par", false, 50, 0xF, 0, 0},
      {"offset added, capped at the limit", true, 9, 0xF, 10, 0x3 & online},
      {"offset added below the limit", true, 2, 0x1, 5, 0x1 & online},
  };
  // The order of the rows matters: the first must run before this proxy has had any
  // `set_sched_par`. After it, 9 + 3 = 12 is capped at 10 and 2 + 3 = 5 passes.
  for (auto const &c : cases) {
    if (c.configure) {
      ASSERT_EQ(set_sched_par(&proxy, 10, 3, 0x3), 0);
    }
    l4_sched_param_t sp = l4_sched_param(c.prio, 0x1234);
    sp.affinity = l4_sched_cpu_set(0, 0, c.map);
    // The call succeeds in the first row too. What the window does shows only in the recorded
    // values: priority 0 and an empty map there, with the quantum passed on unchanged.
    ASSERT_EQ(l4_error(l4_scheduler_run_thread_u(gate.cap(), self, &sp, l4_utcb())), 0) << c.what;
    l4_sched_param_t got{};
    ASSERT_EQ(l4host_sched_param_of(self, &got), 0) << c.what;
    EXPECT_EQ(got.prio, c.expect_prio) << c.what;
    EXPECT_EQ(got.quantum, 0x1234u) << c.what;
    EXPECT_EQ(got.affinity.map, c.expect_map) << c.what;
    EXPECT_EQ(got.affinity.gran_offset, 0u) << c.what;
  }
  EXPECT_EQ(set_sched_par(nullptr, 1, 1, 1), 1);

  // Requests the proxy refuses.
  struct Refused {
    char const *what;
    long proto;
    std::vector<l4_umword_t> words;
    long expect;
  } const refused[] = {
      {"run-thread without a thread", L4_PROTO_SCHEDULER, {1, 0, 1, 1, 1}, -L4_EINVAL},
      {"idle time", L4_PROTO_SCHEDULER, {3}, -L4_ENOSYS},
      {"unknown operation", L4_PROTO_SCHEDULER, {9}, -L4_ENOSYS},
      {"interrupt line other than 0", L4_PROTO_IRQ, {L4_ICU_OP_UNBIND, 1}, -L4_EINVAL},
      {"another protocol", 0x4000, {0}, -L4_EBADPROTO},
  };
  for (auto const &r : refused) {
    for (size_t i = 0; i < r.words.size(); ++i) l4_utcb_mr()->mr[i] = r.words[i];
    // The tag announces no items, so the run-thread row has its words but carries no thread
    // capability.
    l4_msgtag_t t = l4_ipc_call(gate.cap(), l4_utcb(), l4_msgtag(r.proto, unsigned(r.words.size()), 0, 0), L4_IPC_NEVER);
    EXPECT_EQ(l4_error(t), r.expect) << r.what;
  }
}

TEST(SchedProxy, InfoReportsTheAllowedCpus) {
  Sched_proxy proxy;
  ASSERT_EQ(set_sched_par(&proxy, 10, 0, 0xFFFFFFFF), 0);
  l4_uint32_t online = online_cpus();
  // Becomes the highest online CPU plus one: a map of 0b1011 gives 4. The bound of 32 comes first
  // because shifting a 32-bit value by 32 is undefined.
  unsigned count = 0;
  while (count < 32 && (online >> count)) ++count;
  l4_umword_t cpu_max = 0;
  l4_sched_cpu_set_t cpus = l4_sched_cpu_set(0, 0, 0);
  ASSERT_EQ(proxy.info(&cpu_max, &cpus), 0);
  EXPECT_EQ(cpu_max, count);
  EXPECT_EQ(cpus.map, online);
  cpus = l4_sched_cpu_set(count, 0, 0);
  // Cleared so that the second check below shows that the failing call itself stored the count.
  cpu_max = 0;
  EXPECT_EQ(proxy.info(&cpu_max, &cpus), -L4_ERANGE) << "offset at the CPU count";
  EXPECT_EQ(cpu_max, count) << "the count is stored anyway";
  if (count >= 2) {
    // One bit covers two CPUs at granularity 1, so a map with only CPU 1 online still reports bit
    // 0.
    cpus = l4_sched_cpu_set(1, 1, 0);  // offset rounded down to 0, pairs of CPUs
    ASSERT_EQ(proxy.info(&cpu_max, &cpus), 0);
    EXPECT_EQ(cpus.map & 1, (online & 3) ? 1u : 0u) << "pair 0 is online when CPU 0 or 1 is";
  }
}

TEST(SchedProxy, HotplugTriggersTheBoundInterrupt) {
  Sched_proxy proxy;
  L4::Cap<L4::Ipc_gate> gate;
  ASSERT_EQ(get_sched_cap(&proxy, &gate), 0);
  l4_cap_idx_t irq = l4re_util_cap_alloc();
  ASSERT_EQ(l4_error(l4_factory_create_irq(L4RE_FACTORY_CAP, irq)), 0);
  // Attached to this thread, which is the one that waits for the trigger below.
  ASSERT_EQ(l4_error(l4_irq_attach(irq, 0x77, pthread_getl4cap(pthread_self()))), 0);
  ASSERT_EQ(l4_error(l4_icu_bind(gate.cap(), 0, irq)), 0);
  EXPECT_EQ(l4_error(l4_icu_bind(gate.cap(), 0, irq)), -L4_EBUSY) << "line 0 is taken";
  EXPECT_EQ(l4_error(l4_icu_bind(gate.cap(), 1, irq)), -L4_EINVAL) << "the proxy has one line";

  // What the scheduler's hot-plug interrupt runs on the main thread.
  Cpu_hotplug_server hotplug;
  L4::Ipc::Iostream ios(l4_utcb());
  // Runs on this thread, without IPC. The call is given neither the proxy nor the interrupt, so it
  // has to find the bound client through state shared with the proxy.
  EXPECT_EQ(hotplug.dispatch(0, ios), 0);
  // There is no timeout: without a trigger the test would hang here instead of failing.
  l4_msgtag_t t = l4_irq_receive(irq, L4_IPC_NEVER);
  EXPECT_FALSE(l4_msgtag_has_error(t));

  ASSERT_EQ(l4_error(l4_icu_unbind(gate.cap(), 0, irq)), 0);
  ASSERT_EQ(l4_error(l4_icu_bind(gate.cap(), 0, irq)), 0) << "free again after unbind";
}

// The runtime's hot-plug interrupt, made when the library was loaded, holds
// line 0 of this task's scheduler, its only line.
TEST(CpuHotplug, TheRuntimesInterruptHoldsTheSchedulersLine) {
  // A fresh interrupt object, so that the first bind can be refused for the line alone; the next
  // two change the line and then the object.
  l4_cap_idx_t irq = l4re_util_cap_alloc();
  ASSERT_EQ(l4_error(l4_factory_create_irq(L4RE_FACTORY_CAP, irq)), 0);
  EXPECT_EQ(l4_error(l4_icu_bind(L4RE_SCHEDULER_CAP, 0, irq)), -L4_EBUSY) << "bound at load";
  EXPECT_EQ(l4_error(l4_icu_bind(L4RE_SCHEDULER_CAP, 1, irq)), -L4_EINVAL) << "the scheduler has one line";
  EXPECT_EQ(l4_error(l4_icu_bind(L4RE_SCHEDULER_CAP, 0, L4RE_MAIN_THREAD_CAP)), -L4_EINVAL) << "not an interrupt";
  // The object is deleted before its slot goes back, so the next user of the slot finds it empty.
  l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(irq, 0, L4_CAP_FPAGE_RWSD), L4_FP_DELETE_OBJ);
  l4re_util_cap_free(irq);
}

}  // namespace
