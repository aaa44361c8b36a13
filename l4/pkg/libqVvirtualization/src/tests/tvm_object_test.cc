// The tvm object interface in one task: gates and interrupt objects bound
// to a thread, scheduling, real dataspaces and contiguous memory, and cache
// maintenance as the platform records it.
#include <gtest/gtest.h>
#include <l4/host/cache_record.h>
#include <l4/host/phys_mem.h>
#include <l4/host/sched_record.h>
#include <l4/re/c/mem_alloc.h>
#include <l4/re/c/rm.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/factory.h>
#include <l4/sys/ipc.h>
#include <l4/sys/irq.h>
#include <pthread-l4.h>
#include <tvm_dev_msg.h>
#include <tvm_mem_op.h>
#include <tvm_object.h>

#include <cstring>
#include <future>
#include <thread>

namespace {

// A thread that takes one message for its gates and reports its label and
// first word.
class Receiver {
 public:
  // Waits in its body until the new thread has published its own capability, so ec is valid as
  // soon as the object exists. The thread may not be in its receive yet; a sender without a
  // timeout blocks until it is.
  Receiver() {
    thread_ = std::thread([this] {
      cap_.set_value(pthread_getl4cap(pthread_self()));
      l4_umword_t label = 0;
      l4_msgtag_t t = l4_ipc_wait(l4_utcb(), &label, L4_IPC_NEVER);
      // The word is read inside the receiving thread because each thread has its own message
      // registers. A failed receive shows as label ~0UL.
      got_.set_value({l4_msgtag_has_error(t) ? ~0UL : label, l4_utcb_mr()->mr[0]});
    });
    ec = cap_.get_future().get();
  }
  // The thread ends after one message. A test that neither sends one nor calls received() would
  // hang here in the join.
  ~Receiver() {
    if (thread_.joinable()) thread_.join();
  }
  // Works once per object, since a promise hands out its future a single time. Joining here leaves
  // the destructor nothing to join.
  std::pair<l4_umword_t, l4_umword_t> received() {
    auto r = got_.get_future().get();
    thread_.join();
    return r;
  }
  l4_cap_idx_t ec = L4_INVALID_CAP;

 private:
  std::promise<l4_cap_idx_t> cap_;
  std::promise<std::pair<l4_umword_t, l4_umword_t>> got_;
  std::thread thread_;
};

// Blocks until the receiver takes the word. A failed assertion leaves this helper but not the
// calling test.
void send_word(l4_cap_idx_t gate, l4_umword_t w) {
  l4_utcb_mr()->mr[0] = w;
  ASSERT_FALSE(l4_msgtag_has_error(l4_ipc_send(gate, l4_utcb(), l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER)));
}

TEST(TvmObject, LookupAndFixedNames) {
  EXPECT_EQ(tvm_lookup(TVM_OWN_TASK_SEL), 0);
  EXPECT_EQ(tvm_lookup(TVM_INVALID_SEL), -3);
  // This selector lacks the invalid bit, so the kernel has to be asked, and it finds nothing in
  // the slot.
  EXPECT_EQ(tvm_lookup(0x7FF000), -3) << "empty slot";
  unsigned long sel = 0;
  EXPECT_EQ(tvm_get(&sel, "Current_PD", 0), 0);
  EXPECT_EQ(sel, TVM_OWN_TASK_SEL);
  cap_info caps[1] = {{"x", CAP_INFO_NAMED, {}, 0x1000, 0}};
  unsigned long pd = 0;
  // Refusal comes after the argument checks: complete arguments give -7, a zero count or a null
  // result pointer -4.
  EXPECT_EQ(tvm_create_pd(&pd, 0, caps, 1), -7) << "not supported";
  EXPECT_EQ(tvm_create_pd(&pd, 0, caps, 0), -4);
  EXPECT_EQ(tvm_create_pd(nullptr, 0, caps, 1), -4);
}

TEST(TvmObject, GateCreatedForAThreadCarriesTheShiftedLabel) {
  Receiver r;
  unsigned long pt = 0;
  EXPECT_EQ(tvm_create_pt(nullptr, 0, r.ec, 5), -4);
  // An invalid thread is refused before a slot is allocated, so pt is still 0 here.
  EXPECT_EQ(tvm_create_pt(&pt, 0, TVM_INVALID_SEL, 5), -3);
  ASSERT_EQ(tvm_create_pt(&pt, 0, r.ec, 5), 0);
  send_word(pt, 42);
  auto got = r.received();
  // Label 5 is bound as 5 << 2 = 20. The low two bits of a received gate label carry capability
  // rights, so they are masked off before comparing.
  EXPECT_EQ(got.first & ~3UL, 5UL << 2);
  EXPECT_EQ(got.second, 42UL);
  EXPECT_EQ(tvm_revoke(pt, TVM_OWN_TASK_SEL), 0);
  EXPECT_EQ(tvm_lookup(pt), -3);
}

TEST(TvmObject, ThreadWaitLeavesTheMessageInItsRegisters) {
  std::promise<l4_cap_idx_t> ec;
  int rc = -1;
  l4_umword_t word = 0;
  std::thread t([&] {
    ec.set_value(pthread_getl4cap(pthread_self()));
    // The argument is ignored. The word must be fetched right after the call returns, before other
    // kernel calls reuse this thread's registers.
    rc = tvm_ec_ctrl(0UL);
    word = l4_utcb_mr()->mr[0];
  });
  unsigned long pt = 0;
  ASSERT_EQ(tvm_create_pt(&pt, 0, ec.get_future().get(), 1), 0);
  send_word(pt, 0xC0FFEE);
  // The join orders the thread's writes to rc and word before the reads below.
  t.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(word, 0xC0FFEEUL);
}

TEST(TvmObject, BindingAGate) {
  Receiver r;
  l4_cap_idx_t gate = l4re_util_cap_alloc();
  // Passing an invalid thread capability creates the gate unbound, which leaves the binding to
  // tvm_pt_ctrl.
  ASSERT_EQ(l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, gate, L4_INVALID_CAP, 0)), 0);
  EXPECT_EQ(tvm_pt_ctrl(gate, TVM_INVALID_SEL, 1), -32);
  EXPECT_EQ(tvm_pt_ctrl(gate, 0x7FF000, 1), -32) << "empty slot";
  // The own task passes as a valid gate selector but the bind itself fails, hence -34 and not the
  // -32 of a bad thread.
  EXPECT_EQ(tvm_pt_ctrl(TVM_OWN_TASK_SEL, r.ec, 1), -34) << "not a gate";
  ASSERT_EQ(tvm_pt_ctrl(gate, r.ec, 9), 0);
  send_word(gate, 7);
  EXPECT_EQ(r.received().first & ~3UL, 9UL << 2);
}

TEST(TvmObject, InterruptObjectReachesItsThread) {
  Receiver r;
  unsigned long sg = 0;
  EXPECT_EQ(tvm_create_sg(nullptr, TVM_OWN_TASK_SEL, r.ec), -4);
  // The task selector is checked before the thread, giving -31; a valid task with an empty thread
  // slot gives -32.
  EXPECT_EQ(tvm_create_sg(&sg, TVM_INVALID_SEL, r.ec), -31);
  EXPECT_EQ(tvm_create_sg(&sg, TVM_OWN_TASK_SEL, 0x7FF000), -32);
  ASSERT_EQ(tvm_create_sg(&sg, TVM_OWN_TASK_SEL, r.ec), 0);
  ASSERT_FALSE(l4_msgtag_has_error(l4_irq_trigger(sg)));
  // The interrupt label is attached unshifted, unlike a gate label, so no shift appears in the
  // comparison.
  EXPECT_EQ(r.received().first & 0xFFFF, 0xDEADUL);
}

TEST(TvmObject, SchedulingParameterWord) {
  Receiver r;
  EXPECT_EQ(tvm_sc_ctrl(TVM_OWN_TASK_SEL, r.ec, 0x20), -33);
  EXPECT_EQ(tvm_sc_ctrl(l4re_env()->scheduler, TVM_OWN_TASK_SEL, 0x20), -7) << "not a thread";
  // The low byte is the priority, 0x20, and the bits from 12 upwards are the quantum, 10000.
  ASSERT_EQ(tvm_sc_ctrl(l4re_env()->scheduler, r.ec, 0x20 | (10000UL << 12)), 0);
  l4_sched_param_t sp;
  ASSERT_EQ(l4host_sched_param_of(r.ec, &sp), 0);
  EXPECT_EQ(sp.prio, 0x20u);
  EXPECT_EQ(sp.quantum, 10000u);
  // The parameter word has no field for processors, so the affinity is what l4_sched_param fills
  // in by default.
  EXPECT_EQ(sp.affinity.gran_offset, 0xFF000000UL);
  EXPECT_EQ(sp.affinity.map, 1UL);
  // Sent straight to the thread capability, this ends the receiver's wait; without it the
  // destructor's join would never return.
  send_word(r.ec, 0);
}

TEST(TvmDataspace, AllocatedAndAttachedDataspaces) {
  unsigned long ds = 0, addr = 0, size = 3 * 4096;
  // With the allocate flag size is an input, 12288 bytes here; without it, as in the second call,
  // size is an output.
  ASSERT_EQ(tvm_create_ds(&ds, 0, &addr, &size, TVM_DS_ALLOC), 0);
  ASSERT_NE(addr, 0UL);
  std::memset(reinterpret_cast<void *>(addr), 0x5C, size);

  // The same dataspace attached a second time shows the same bytes.
  unsigned long addr2 = 0, size2 = 0;
  ASSERT_EQ(tvm_create_ds(&ds, 0, &addr2, &size2, 0), 0);
  EXPECT_NE(addr2, addr);
  EXPECT_EQ(size2, 3 * 4096UL);
  EXPECT_EQ(reinterpret_cast<unsigned char *>(addr2)[size2 - 1], 0x5C);
  // Detaching looks for the region overlapping one byte, so any address inside it will do. Mode 0
  // drops the capability as well, although the first attachment at addr is still in place.
  EXPECT_EQ(tvm_ds_ctrl(ds, addr2 + 100, 0), 0) << "detach by an address inside";
  EXPECT_EQ(tvm_lookup(ds), -3) << "the capability went with it";

  // Seeded with 1 to show that a failed attach leaves both outputs alone.
  unsigned long bad = TVM_INVALID_SEL, a = 1, s = 1;
  EXPECT_EQ(tvm_create_ds(&bad, 0, &a, &s, 0), -3);
  EXPECT_EQ(a, 1UL);
  EXPECT_EQ(s, 1UL);
  EXPECT_EQ(tvm_create_ds(nullptr, 0, &a, &s, 0), -4);
  // A zero address is refused before the selector is looked at.
  EXPECT_EQ(tvm_ds_ctrl(ds, 0, 1), -4);
  EXPECT_EQ(tvm_ds_ctrl(ds, addr2, 1), -3) << "nothing attached there any more";

  unsigned long own = 0, own_addr = 0, own_size = 4096;
  ASSERT_EQ(tvm_create_ds(&own, 0, &own_addr, &own_size, TVM_DS_ALLOC), 0);
  // Mode 1 detaches the region, frees the memory and then drops the capability.
  EXPECT_EQ(tvm_ds_ctrl(own, own_addr, 1), 0);
  EXPECT_EQ(tvm_lookup(own), -3);
  unsigned long huge = ~0UL;
  EXPECT_EQ(tvm_create_ds(&own, 0, &own_addr, &huge, TVM_DS_ALLOC), -7);
}

TEST(TvmMemOp, ContiguousMemoryAndItsPhysicalAddress) {
  ASSERT_EQ(L4Re::Host::phys_mem_create(), 0);
  unsigned long ds = 0, addr = 0;
  uint64_t pa = 0;
  ASSERT_EQ(tvm_create_cmem(3 * 4096, &ds, &addr, &pa), 0);
  std::memset(reinterpret_cast<void *>(addr), 0xA7, 3 * 4096);
  // A second view made from the reported physical address alone. Finding the pattern in its first
  // and last byte ties that address to the whole three-page range.
  auto *view = static_cast<unsigned char *>(L4Re::Host::phys_mem_map(pa, 3 * 4096));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[0], 0xA7);
  EXPECT_EQ(view[3 * 4096 - 1], 0xA7) << "contiguous at the address reported";
  L4Re::Host::phys_mem_unmap(view, 3 * 4096);

  EXPECT_EQ(tvm_distroy_mem_space(&ds, addr), 0);
  EXPECT_EQ(tvm_lookup(ds), -3);
  // The first call consumed the dataspace, so repeating it with the same arguments reports -1.
  EXPECT_EQ(tvm_distroy_mem_space(&ds, addr), -1) << "already gone";
  EXPECT_EQ(tvm_create_cmem(0, &ds, &addr, &pa), -1);
  EXPECT_EQ(tvm_create_cmem(4096, nullptr, &addr, &pa), -1);
}

TEST(TvmMemOp, CacheCallsReachTheKernel) {
  struct {
    char const *what;
    int (*call)(unsigned long, unsigned long);
    unsigned op;
  } const cases[] = {
      {"clean", tvm_cache_clean_data, 0},
      {"flush", tvm_cache_flush_data, 1},
      {"invalidate", tvm_cache_inv_data, 2},
  };
  for (auto const &c : cases) {
    l4_addr_t s = 0, e = 0;
    // Counting from a starting value keeps the check independent of cache operations recorded
    // earlier.
    unsigned long before = l4host_cache_op_count(c.op, &s, &e);
    EXPECT_EQ(c.call(0x10000, 0x10040), 0) << c.what;
    EXPECT_EQ(l4host_cache_op_count(c.op, &s, &e), before + 1) << c.what;
    EXPECT_EQ(s, 0x10000UL) << c.what;
    EXPECT_EQ(e, 0x10040UL) << c.what;
  }
  EXPECT_EQ(tvm_delay(0), 0);
}

TEST(TvmCall, ArgumentsCheckedBeforeAnythingIsSent) {
  dev_pck p{};
  // With a zero header the message names no selectors, so byte 1 is the length, and 199 is more
  // than a message can hold.
  p.b[1] = 199;
  // The same oversized message gives -2 from tvm_call and -4 from tvm_op_dev.
  EXPECT_EQ(tvm_call(TVM_OWN_TASK_SEL, &p, 0), -2);
  EXPECT_EQ(tvm_op_dev(TVM_OWN_TASK_SEL, &p, 0), -4);
  EXPECT_EQ(tvm_call(TVM_INVALID_SEL, nullptr, 0), -4) << "null checked first";
  EXPECT_EQ(tvm_call(TVM_INVALID_SEL, &p, 0), -34) << "destination before size";
  EXPECT_EQ(tvm_op_dev(TVM_INVALID_SEL, &p, 0), -4) << "size before session";
  // A zero length fits, so the check moves on to the session and fails there.
  p.b[1] = 0;
  EXPECT_EQ(tvm_op_dev(TVM_INVALID_SEL, &p, 0), -342);
}

}  // namespace
