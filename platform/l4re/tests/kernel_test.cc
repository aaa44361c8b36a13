// In-process checks of the kernel emulation: tag and time-out encodings,
// rendezvous sends and closed waits between threads, the capability-slot
// allocator and counted capabilities.
#include <gtest/gtest.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/cxx/ipc_server>
#include <l4/re/env>
#include <l4/re/util/cap_alloc>
#include <l4/re/util/object_registry>
#include <l4/sys/debugger.h>
#include <l4/sys/factory.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <l4/util/util.h>
#include <pthread-l4.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Exercises the emulated L4 calls inside the test process, with host threads as IPC partners and
// pipes that fix the order of their steps. A sender fills its own message registers, and the
// receiver reads its own once the transfer has succeeded. The capability tests create gates in
// allocated slots, then ask the helper here whether a selector still names an object. It compares
// with 1, so an empty slot and a failed query both read as false.
bool cap_valid(l4_cap_idx_t c) { return l4_error(l4_task_cap_valid(L4RE_THIS_TASK_CAP, c)) == 1; }

// The label sits in the upper 16 bits, the item count from bit 6 and the word count below: label
// 0x4002 with 3 words and 1 item gives 0x40020000 + 0x40 + 3 = 0x40020043. A wider label is cut
// and read back signed, so 0x5EADBEEF keeps 0xBEEF, which is 48879 - 65536 = -16657.
TEST(Encoding, MessageTags) {
  struct {
    long label;
    unsigned words, items;
    l4_umword_t raw;
    long label_back;
  } const cases[] = {
      {-11, 5, 0, 0xFFF50005, -11},
      {0x5EADBEEF, 0, 0, 0xBEEF0000, -16657},
      {-1000, 1, 0, 0xFC180001, -1000},
      {0x4002, 3, 1, 0x40020043, 0x4002},
  };
  for (auto const &c : cases) {
    l4_msgtag_t t = l4_msgtag(c.label, c.words, c.items, 0);
    EXPECT_EQ(t.raw, c.raw) << c.label;
    EXPECT_EQ(t.label(), c.label_back);
    EXPECT_EQ(t.words(), c.words);
    EXPECT_EQ(t.items(), c.items);
    EXPECT_FALSE(t.has_error());
  }
  EXPECT_EQ(l4_ipc_to_errno(L4_IPC_RETIMEOUT), -2003);
}

// An L4 time-out is a ten-bit mantissa times a power of two, so large values need rounding, here
// upwards. 5000000 us needs steps of 8192: 611 * 8192 = 5005312, within the limit of 5000000 +
// 9765.
TEST(Encoding, TimeoutsAreNeverShorterThanAsked) {
  struct {
    unsigned us;
    long long min, max;
  } const cases[] = {{0, 0, 0}, {1, 1, 1}, {1000, 1000, 1000}, {1024, 1024, 1024},
                     {5000000, 5000000, 5000000 + 5000000 / 512}};
  for (auto const &c : cases) {
    long long got = l4_timeout_rel_us(l4util_micros2l4to(c.us));
    EXPECT_GE(got, c.min) << c.us;
    EXPECT_LE(got, c.max) << c.us;
  }
  EXPECT_EQ(l4_timeout_rel_us(L4_IPC_TIMEOUT_NEVER), -1);
}

TEST(ThreadIpc, ClosedWaitTakesOnlyTheNamedSenderAndSendsAreRendezvous) {
  std::atomic<l4_cap_idx_t> receiver{L4_INVALID_CAP};
  std::atomic<bool> other_sent{false};
  l4_umword_t first = 0, second = 0;
  // Starts as true so that the final check fails if the receiver never stores the real value.
  bool other_done_before = true;
  l4_cap_idx_t me = pthread_getl4cap(pthread_self());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);

  std::thread r([&] {
    receiver = pthread_getl4cap(pthread_self());
    char c = 1;
    // Sent only after the receiver's capability is stored, so both senders find a valid target.
    ASSERT_EQ(write(ready[1], &c, 1), 1);
    // Names the main thread as the only partner, so the message with 2 stays pending even if its
    // sender came first.
    l4_msgtag_t t = l4_ipc_receive(me, l4_utcb(), L4_IPC_NEVER);
    first = t.has_error() ? 0 : l4_utcb_mr()->mr[0];
    // Must be read before the open wait below, the earliest point at which the other send can
    // complete.
    other_done_before = other_sent;
    l4_umword_t label = 0;
    t = l4_ipc_wait(l4_utcb(), &label, L4_IPC_NEVER);
    second = t.has_error() ? 0 : l4_utcb_mr()->mr[0];
  });
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  std::thread other([&] {
    l4_utcb_mr()->mr[0] = 2;
    l4_msgtag_t t = l4_ipc_send(receiver, l4_utcb(), l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
    EXPECT_FALSE(t.has_error());
    other_sent = true;
  });
  l4_utcb_mr()->mr[0] = 1;
  l4_msgtag_t t = l4_ipc_send(receiver, l4_utcb(), l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  EXPECT_FALSE(t.has_error());
  other.join();
  r.join();
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_FALSE(other_done_before) << "a send must wait until the receiver takes the message";
  close(ready[0]);
  close(ready[1]);
}

TEST(ThreadIpc, SendToABusyThreadTimesOutAndIsNeverDelivered) {
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::atomic<l4_cap_idx_t> target{L4_INVALID_CAP};
  l4_umword_t got = 0;
  std::thread busy([&] {
    target = pthread_getl4cap(pthread_self());
    char c;
    ASSERT_EQ(read(go[0], &c, 1), 1);  // busy until told
    l4_umword_t label;
    l4_msgtag_t t = l4_ipc_wait(l4_utcb(), &label, L4_IPC_NEVER);
    got = t.has_error() ? 0 : l4_utcb_mr()->mr[0];
  });
  while (l4_is_invalid_cap(target)) std::this_thread::yield();
  l4_utcb_mr()->mr[0] = 5;
  // The first half limits the send to 10 ms; the second is for receiving and plays no part in a
  // plain send.
  l4_timeout_t to = l4_timeout(l4util_micros2l4to(10000), L4_IPC_TIMEOUT_NEVER);
  l4_msgtag_t t = l4_ipc_send(target, l4_utcb(), l4_msgtag(0, 1, 0, 0), to);
  ASSERT_TRUE(t.has_error());
  EXPECT_EQ(l4_ipc_error(t, l4_utcb()), unsigned(L4_IPC_SETIMEOUT));
  char c = 1;
  // Released only after the time-out was seen, so the thread cannot have been waiting during the
  // first send. A leftover 5 would now reach its open wait ahead of the 6.
  ASSERT_EQ(write(go[1], &c, 1), 1);
  l4_utcb_mr()->mr[0] = 6;
  EXPECT_FALSE(l4_ipc_send(target, l4_utcb(), l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER).has_error());
  busy.join();
  EXPECT_EQ(got, 6u) << "the timed-out message must not arrive";
  close(go[0]);
  close(go[1]);
}

class Echo : public L4::Server_object {
 public:
  int dispatch(l4_umword_t, L4::Ipc::Iostream &ios) override {
    l4_uint32_t v = 0;
    ios >> v;
    ios << l4_uint32_t(v * 2);
    return 0;
  }
};

// Objects registered from one thread for a server thread (as a library's
// own server thread is used): the gate binds to the server thread's wait set.
TEST(Registry, ObjectsBoundForAnotherThread) {
  // Static because the detached server thread runs on after the test returns.
  static Echo echo;
  std::thread server([] {
    L4Re::Util::Object_registry reg;
    L4::Server<> srv;
    srv.loop(reg);
  });
  // Fetched before detach(), after which the std::thread no longer has a handle to give.
  l4_cap_idx_t thread = pthread_getl4cap(server.native_handle());
  server.detach();
  L4Re::Util::Object_registry reg(L4::Cap<L4::Thread>(thread), L4Re::Env::env()->factory());
  L4::Cap<L4::Kobject> gate = reg.register_obj(&echo);
  ASSERT_TRUE(gate.is_valid());
  EXPECT_EQ(echo.obj_cap().cap(), gate.cap());
  L4::Ipc::Iostream ios(l4_utcb());
  ios << l4_uint32_t(21);
  l4_msgtag_t t = ios.call(gate.cap());
  l4_uint32_t v = 0;
  ios >> v;
  ASSERT_FALSE(t.has_error());
  EXPECT_EQ(v, 42u);
  EXPECT_TRUE(reg.unregister_obj(&echo));
  EXPECT_FALSE(cap_valid(gate.cap())) << "a gate the registry made is deleted with the object";
}

TEST(Debugger, NamingAThreadNamesTheHostThread) {
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::thread t([&] {
    char c;
    EXPECT_EQ(read(go[0], &c, 1), 1);
  });
  l4_cap_idx_t cap = pthread_getl4cap(t.native_handle());
  EXPECT_EQ(l4_msgtag_label(l4_debugger_set_object_name(cap, "pov thread server thread")), 0);
  char name[32] = {};
  pthread_getname_np(t.native_handle(), name, sizeof(name));
  // Linux keeps 15 characters of a thread name plus the terminator, so the longer object name is
  // cut here.
  EXPECT_STREQ(name, "pov thread serv");
  char c = 1;
  EXPECT_EQ(write(go[1], &c, 1), 1);
  t.join();
  close(go[0]);
  close(go[1]);
}

TEST(CapAlloc, ExhaustionFreeAndRange) {
  std::vector<l4_cap_idx_t> all;
  for (;;) {
    l4_cap_idx_t c = l4re_util_cap_alloc();
    if (l4_is_invalid_cap(c)) {
      EXPECT_EQ(c, 0xFFFFF800UL);
      break;
    }
    all.push_back(c);
    ASSERT_LE(all.size(), l4re_util_cap_slot_count());
  }
  ASSERT_FALSE(all.empty());
  l4_cap_idx_t one = all[all.size() / 2];
  l4re_util_cap_free(one);
  // With all other slots taken, the one just freed is the only possible answer.
  EXPECT_EQ(l4re_util_cap_alloc(), one);
  // A selector outside the allocator's range is not the allocator's to free.
  l4re_util_cap_free(L4RE_FACTORY_CAP);
  EXPECT_TRUE(cap_valid(L4RE_FACTORY_CAP));
  for (l4_cap_idx_t c : all) l4re_util_cap_free(c);
}

TEST(CapAlloc, FreeDoesNotUnmapButFreeUmDoes) {
  l4_cap_idx_t c = l4re_util_cap_alloc();
  ASSERT_EQ(l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, c, L4_INVALID_CAP, 0)), 0);
  l4re_util_cap_free(c);
  EXPECT_TRUE(cap_valid(c));
  l4re_util_cap_free_um(c);
  EXPECT_FALSE(cap_valid(c));
}

TEST(CapAlloc, CountedCapabilityUnmapsWithTheLastHolder) {
  L4::Cap<L4::Ipc_gate> g = L4Re::Util::cap_alloc.alloc<L4::Ipc_gate>();
  ASSERT_EQ(l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, g.cap(), L4_INVALID_CAP, 0)), 0);
  {
    L4Re::Util::Ref_cap<L4::Ipc_gate>::Cap a(g);
    {
      L4Re::Util::Ref_cap<L4::Ipc_gate>::Cap b = a;
      // Leaves a as the one holder. b is empty when its scope ends, so the count does not drop a
      // second time there.
      b.reset();
      EXPECT_TRUE(cap_valid(g.cap()));
    }
    EXPECT_TRUE(cap_valid(g.cap()));
  }
  EXPECT_FALSE(cap_valid(g.cap()));
}

}  // namespace
