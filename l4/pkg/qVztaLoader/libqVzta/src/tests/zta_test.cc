// The framework in a real TA process, driven over "tee_server" the way the
// loader drives it, with the TA's semaphore kept by the real TZ_sem service.
#include <gtest/gtest.h>
#include <l4/host/phys_mem.h>
#include <l4/host/task_process.h>
#include <l4/re/dataspace>
#include <l4/re/env>
#include <l4/re/mem_alloc>
#include <l4/re/rm>
#include <l4/re/util/cap_alloc>
#include <l4/re/util/object_registry>
#include <l4/sys/factory.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qv_sem.h"
#include "test_ta_cmds.h"
#include "tz_sem_protocol.h"
#include "zta_ctrl_ops.h"
#include "zta_shared_mem.h"
#include "zta_ta_service.h"

namespace {

using ZtaMgmt::Shared_mem;

// The UUID in the record of every test TA image but ZTA_TEST_TA_FIXED_SCHED.
char const kUuid[] = "0011223344556677889900aabbccddee";

l4_cap_idx_t new_gate() {
  l4_cap_idx_t g = l4re_util_cap_alloc();
  EXPECT_EQ(l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, g, L4_INVALID_CAP, 0)), 0);
  return g;
}

// Drops this task's right to serve the gate once the server has its own.
void keep_client_rights(l4_cap_idx_t g) {
  l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(g, 0, L4_CAP_FPAGE_D), L4_FP_ALL_SPACES);
}

// Tasks of a cross build start through the emulator this process runs in.
void use_emulator(L4Re::Host::Task_process &) {
#ifdef ZTA_TEST_EMULATOR
  setenv("L4RE_EXEC_WRAPPER", ZTA_TEST_EMULATOR, 1);
#endif
}

// The semaphore service and one TA, with this task holding the client ends
// of their gates, as the loader does.
class Ta {
 public:
  // Starts the TA image (its record says its flags, buffer size and UUID).
  // With nw_root, the normal world's file service runs over that folder.
  explicit Ta(char const *image = ZTA_TEST_TA, std::string const &nw_root = "") {
    sem_gate_ = new_gate();
    use_emulator(sem_);
    EXPECT_EQ(sem_.add_named_cap("TZ_sem", sem_gate_, L4_CAP_FPAGE_RWSD), 0);
    started_ = sem_.start(ZTA_TEST_SEM, {"tz_sem"}) == 0;
    keep_client_rights(sem_gate_);
    use_this_sem(sem_gate_);
    if (!nw_root.empty()) start_normal_world(nw_root);

    gate_ = new_gate();
    service_ = new_gate();
    use_emulator(ta_);
    EXPECT_EQ(ta_.add_named_cap("tee_server", gate_, L4_CAP_FPAGE_RWSD), 0);
    EXPECT_EQ(ta_.add_named_cap("ta_service", service_, L4_CAP_FPAGE_RWSD), 0);
    EXPECT_EQ(ta_.add_named_cap("TZ_sem", sem_gate_, L4_CAP_FPAGE_RWS), 0);
    if (!nw_root.empty()) {
      EXPECT_EQ(ta_.add_named_cap("TZ_vfs", vfs_gate_, L4_CAP_FPAGE_RWS), 0);
      EXPECT_EQ(ta_.add_named_cap("memory_client_ns", mc_gate_, L4_CAP_FPAGE_RWS), 0);
    }
    started_ = started_ && ta_.start(image, {"test_ta"}) == 0;
    keep_client_rights(gate_);
  }
  ~Ta() {
    shm = nullptr;
    for (auto *p : {&ta_, &sem_, &mc_, &nw_}) {
      if (p == &ta_ && ended_) continue;
      if (p->pid() <= 0) continue;
      p->kill(SIGKILL);
      p->wait(-1, nullptr);
    }
    for (l4_cap_idx_t c : {gate_, service_, sem_gate_, vfs_gate_, mc_gate_})
      if (l4_is_valid_cap(c)) l4re_util_cap_free_um(c);
  }

  // Every task started; calls to a TA that never ran would wait forever.
  bool started() const { return started_; }

  l4_cap_idx_t service() const { return service_; }

  L4::Cap<ZtaMgmt::Zta_control> gate() const { return L4::Cap<ZtaMgmt::Zta_control>(gate_); }

  // A call with words only; the reply label, or the IPC error as -2000 - code.
  long op(std::vector<l4_uint32_t> const &words) {
    for (size_t i = 0; i < words.size(); ++i) l4_utcb_mr()->mr[i] = words[i];
    return l4_error(l4_ipc_call(gate_, l4_utcb(), l4_msgtag(0, words.size(), 0, 0), L4_IPC_NEVER));
  }

  // Quit as the loader sends it; the TA's exit status, or 1000 + the
  // signal that ended it (one that ignores quit is killed after a minute).
  int quit() {
    l4_utcb_mr()->mr[0] = ZTA_CTRL_OP_QUIT;
    l4_ipc_send(gate_, l4_utcb(), l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
    L4Re::Host::Task_process::Exit how;
    if (ta_.wait(60000, &how) != 0) {
      ADD_FAILURE() << "the TA did not end when told to quit";
      ta_.kill(SIGKILL);
      EXPECT_EQ(ta_.wait(-1, &how), 0);
    }
    ended_ = true;
    return how.exited ? how.status : 1000 + how.signal;
  }

  void kill() { ta_.kill(SIGKILL); }

  TEE_Result call(std::vector<l4_uint32_t> const &words, uint32_t types, TEE_Param p[4],
                  uint32_t *origin, uint32_t *word = nullptr) {
    return ZtaMgmt::call_with_params(gate(), *shm, words.data(), words.size(), types, p, origin,
                                     word);
  }

  Shared_mem::Ref shm;

  // Points this task's semaphore calls at another service, or back at the
  // real one (invalid g).
  void use_sem(l4_cap_idx_t g) { use_this_sem(l4_is_valid_cap(g) ? g : sem_gate_); }

 private:
  // The TZ_sem entry of this task's environment, which the semaphore calls
  // of the caller side look up.
  static void use_this_sem(l4_cap_idx_t g) {
    static l4re_env_cap_entry_t table[2];
    table[0] = {g, 0, "TZ_sem"};
    table[1] = {L4_INVALID_CAP, ~0UL, ""};
    l4re_env()->caps = table;
  }

  void start_normal_world(std::string const &root) {
    int r = L4Re::Host::phys_mem_create();
    ASSERT_TRUE(r == 0 || r == -EEXIST);
    r = L4Re::Host::phys_mem_add(kNwPage, kNwPageSize, L4Re::Host::World::Normal);
    ASSERT_TRUE(r == 0 || r == -EEXIST);
    mc_gate_ = new_gate();
    use_emulator(mc_);
    EXPECT_EQ(mc_.add_named_cap("memory_client_ns", mc_gate_, L4_CAP_FPAGE_RWSD), 0);
    started_ = started_ && mc_.start(ZTA_TEST_MEMORY_CLIENT, {"memory_client", "ns"}) == 0;
    keep_client_rights(mc_gate_);
    vfs_gate_ = new_gate();
    use_emulator(nw_);
    EXPECT_EQ(nw_.add_named_cap("TZ_vfs", vfs_gate_, L4_CAP_FPAGE_RWSD), 0);
    started_ = started_ && nw_.start(ZTA_TEST_NORMAL_WORLD,
                                     {"normal_world", root, std::to_string(kNwPage),
                                      std::to_string(kNwPageSize), "announced"}) == 0;
    keep_client_rights(vfs_gate_);
  }

  static constexpr unsigned long long kNwPage = 0x30000000, kNwPageSize = 0x100000;
  L4Re::Host::Task_process sem_, ta_, mc_, nw_;
  l4_cap_idx_t sem_gate_, gate_, service_;
  l4_cap_idx_t vfs_gate_ = L4_INVALID_CAP, mc_gate_ = L4_INVALID_CAP;
  bool ended_ = false;
  bool started_ = false;
};

constexpr int kExitStatus = 0xDEAD & 0xFF;

uint32_t types(uint32_t t0, uint32_t t1 = 0, uint32_t t2 = 0, uint32_t t3 = 0) {
  return t0 | t1 << 4 | t2 << 8 | t3 << 12;
}

TEST(ZtaControl, BufferSizeFollowsTheConfigurationAndRepeatsUntilReleased) {
  struct Case {
    char const *image;  // its ipc_buf_size: 0, 5000, 0x500000
    unsigned long size;
  } const cases[] = {{ZTA_TEST_TA, 4096},
                     {ZTA_TEST_TA_BUF_5000, 8192},
                     {ZTA_TEST_TA_BUF_OVER, 0x401000}};
  for (auto const &c : cases) {
    SCOPED_TRACE(c.image);
    Ta ta(c.image);
    ASSERT_TRUE(ta.started());
    ASSERT_EQ(Shared_mem::request(ta.gate(), ta.shm), 0);
    EXPECT_EQ(ta.shm->size(), c.size);
    Shared_mem::Ref again;
    ASSERT_EQ(Shared_mem::request(ta.gate(), again), 0);
    EXPECT_EQ(again->sem_id(), ta.shm->sem_id());
    ta.shm->layout()->data[c.size - 41] = 0x5A;
    EXPECT_EQ(again->layout()->data[c.size - 41], 0x5A) << "both answers map one dataspace";
    again = nullptr;
    EXPECT_EQ(ta.op({ZTA_CTRL_OP_RELEASE_SHM}), 0);
    EXPECT_EQ(ta.op({ZTA_CTRL_OP_OPEN_SESSION}), -12) << "no buffer after the release";
    EXPECT_EQ(ta.quit(), kExitStatus);
  }
}

TEST(ZtaControl, OperationsWithoutTheBufferAndUnknownOperations) {
  Ta ta;
  ASSERT_TRUE(ta.started());
  // A chain of 11 TAs is the longest a request carries (the TA adds its
  // caller, up to 12); the request is read whole before the buffer is
  // looked for.
  std::vector<l4_uint32_t> longest = {ZTA_CTRL_OP_OPEN_SESSION, ZTA_CHAIN_MAX - 1};
  longest.resize(2 + 4 * (ZTA_CHAIN_MAX - 1), 0x77);
  struct Case {
    char const *what;
    std::vector<l4_uint32_t> words;
    long label;
  } const cases[] = {
      {"open without buffer", {ZTA_CTRL_OP_OPEN_SESSION}, -12},
      {"open with the longest chain", longest, -12},
      {"open with a chain past its bound", {ZTA_CTRL_OP_OPEN_SESSION, ZTA_CHAIN_MAX}, -22},
      {"invoke with a chain past its bound", {ZTA_CTRL_OP_INVOKE, 1, 1, 0, 0, 0, 0, 0, 0xFFFFFFFF}, -22},
      {"invoke without buffer", {ZTA_CTRL_OP_INVOKE, 1, 1, 0, 0, 0, 0, 0}, -12},
      {"release without buffer", {ZTA_CTRL_OP_RELEASE_SHM}, 0},
      {"close of a session never opened", {ZTA_CTRL_OP_CLOSE_SESSION, 0x100}, -1},
      {"operation 6", {6}, -38},
      {"operation 0x12345", {0x12345}, -38},
  };
  for (auto const &c : cases) EXPECT_EQ(ta.op(c.words), c.label) << c.what;
  EXPECT_EQ(ta.quit(), kExitStatus);
}

TEST(ZtaControl, SessionParametersTravelThroughTheBuffer) {
  Ta ta;
  ASSERT_TRUE(ta.started());
  ASSERT_EQ(Shared_mem::request(ta.gate(), ta.shm), 0);
  uint32_t origin = 0, ctx = 0;
  TEE_Param p[4] = {};

  struct Open {
    uint32_t a;
    TEE_Result result;
  } const opens[] = {{1, TEE_SUCCESS}, {kRefuseOpen, kRefusedResult}};
  for (auto const &o : opens) {
    p[0].value.a = o.a;
    EXPECT_EQ(ta.call({ZTA_CTRL_OP_OPEN_SESSION}, types(1), p, &origin, &ctx), o.result);
    EXPECT_EQ(origin, TEE_ORIGIN_TRUSTED_APP);
  }
  ASSERT_EQ(p[0].value.a, kRefuseOpen);
  p[0].value.a = 1;
  ASSERT_EQ(ta.call({ZTA_CTRL_OP_OPEN_SESSION}, types(1), p, &origin, &ctx), TEE_SUCCESS);

  // References of 1, 2 and 3 bytes leave 4044 bytes of a 4096-byte buffer
  // for a fourth one.
  struct Fourth {
    uint32_t size;
    TEE_Result result;
    uint32_t origin;
  } const fourths[] = {{4044, kRefusedResult, TEE_ORIGIN_TRUSTED_APP},
                       {4045, TEE_ERROR_SHORT_BUFFER, TEE_ORIGIN_TEE}};
  for (auto const &f : fourths) {
    SCOPED_TRACE(f.size);
    uint8_t bytes[6] = {};
    std::vector<uint8_t> big(f.size);
    TEE_Param q[4] = {};
    q[0].memref = {bytes, 1};
    q[1].memref = {bytes, 2};
    q[2].memref = {bytes, 3};
    q[3].memref = {big.data(), f.size};
    EXPECT_EQ(ta.call({ZTA_CTRL_OP_INVOKE, ctx, 99, 0, 0, 0, 0, 0}, types(5, 5, 5, 5), q, &origin),
              f.result);
    EXPECT_EQ(origin, f.origin);
    if (f.result != kRefusedResult) continue;
    zta_shm_layout const *l = ta.shm->layout();
    EXPECT_EQ(std::vector<uint32_t>({l->slot[0].a, l->slot[1].a, l->slot[2].a, l->slot[3].a}),
              (std::vector<uint32_t>{40, 44, 48, 52}));
  }

  // Input, zero-filled output and value output.
  uint8_t in[3] = {1, 2, 3}, out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  TEE_Param r[4] = {};
  r[0].memref = {in, 3};
  r[1].memref = {out, 4};
  ASSERT_EQ(ta.call({ZTA_CTRL_OP_INVOKE, ctx, kCmdReverse, 0, 0, 0, 0, 0}, types(5, 6, 2), r,
                    &origin),
            TEE_SUCCESS);
  EXPECT_EQ(r[1].memref.size, 3u) << "the size the TA wrote";
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{3, 2, 1, 0xEE}));
  EXPECT_EQ(r[2].value.a, 1u) << "output arrived zero-filled";
  EXPECT_EQ(r[2].value.b, 2u) << "the third open's context, at its full width, behind handle " << ctx;
  {
    // The next caller finds none of this call's bytes or values.
    zta_shm_layout const *l = ta.shm->layout();
    EXPECT_EQ(std::vector<uint8_t>(l->data, l->data + 8), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(std::vector<uint32_t>({l->slot[2].a, l->slot[2].b}), (std::vector<uint32_t>{0, 0}));
  }

  // The TA reports more output than the caller's buffer holds: the value
  // before it is already back.
  uint8_t small[4] = {};
  TEE_Param q[4] = {};
  q[1].memref = {small, 4};
  EXPECT_EQ(ta.call({ZTA_CTRL_OP_INVOKE, ctx, kCmdOverReport, 0, 0, 0, 0, 0}, types(2, 6), q,
                    &origin),
            TEE_ERROR_SHORT_BUFFER);
  EXPECT_EQ(origin, TEE_ORIGIN_TEE);
  EXPECT_EQ(q[0].value.a, 7u);
  EXPECT_EQ(q[0].value.b, 8u);

  // The identity in the invoke words is what the TA sees as its caller.
  TEE_Param id[4] = {};
  ASSERT_EQ(ta.call({ZTA_CTRL_OP_INVOKE, ctx, kCmdCaller, 0xF0000000, 0x11, 0x22, 0x33, 0x44},
                    types(2, 2, 2), id, &origin),
            TEE_SUCCESS);
  EXPECT_EQ(std::vector<uint32_t>({id[0].value.a, id[0].value.b, id[1].value.a, id[1].value.b,
                                   id[2].value.a}),
            (std::vector<uint32_t>{0xF0000000, 0x11, 0x22, 0x33, 0x44}));

  EXPECT_EQ(ta.op({ZTA_CTRL_OP_RELEASE_SHM}), 0);
  EXPECT_EQ(ta.op({ZTA_CTRL_OP_CLOSE_SESSION, ctx}), 0) << "close needs no buffer";
  EXPECT_EQ(ta.op({ZTA_CTRL_OP_CLOSE_SESSION, ctx}), -1) << "nor is the session there again";
  EXPECT_EQ(ta.quit(), kExitStatus);
}

TEST(ZtaControl, MemoryReferencesOutsideTheDataAreaAreRefused) {
  Ta ta;
  ASSERT_TRUE(ta.started());
  ASSERT_EQ(Shared_mem::request(ta.gate(), ta.shm), 0);
  struct Case {
    char const *what;
    uint32_t offset, size;
    long label;
  } const cases[] = {
      {"inside", 40, 4056, 0},
      {"over the header", 8, 4, -22},
      {"past the end", 4000, 100, -22},
      {"wrapping", 40, 0xFFFFFFF0, -22},
  };
  for (auto const &c : cases) {
    zta_shm_layout *l = ta.shm->layout();
    l->paramTypes = types(5);
    l->slot[0] = {c.offset, c.size};
    EXPECT_EQ(ta.op({ZTA_CTRL_OP_INVOKE, 0, 99, 0, 0, 0, 0, 0}), c.label) << c.what;
  }
  EXPECT_EQ(ta.quit(), kExitStatus);
}

// A control gate whose buffer is a dataspace of the given size.
class Sized_buffer : public L4::Server_object {
 public:
  explicit Sized_buffer(unsigned long size) {
    ds_ = L4Re::Util::cap_alloc.alloc<L4Re::Dataspace>();
    L4Re::Env::env()->mem_alloc()->alloc(size, ds_, 0);
  }
  int dispatch(l4_umword_t, L4::Ipc::Iostream &ios) override {
    ios << l4_uint32_t(1) << L4::Ipc::Snd_fpage(ds_, L4_CAP_FPAGE_RWS, 0xE0);
    return 0;
  }

 private:
  L4::Cap<L4Re::Dataspace> ds_;
};

// A buffer under the 40-byte header is refused, never attached (its data
// area's size would wrap); 40 bytes are a buffer with no data area.
TEST(ZtaControl, ABufferSmallerThanItsHeaderIsRefused) {
  struct Case {
    unsigned long size;
    int expect;
  } const cases[] = {{16, -L4_EINVAL}, {39, -L4_EINVAL}, {40, 0}};
  for (Case const &c : cases) {
    SCOPED_TRACE(c.size);
    static std::vector<Sized_buffer *> servers;
    servers.push_back(new Sized_buffer(c.size));
    Sized_buffer *server = servers.back();
    std::promise<L4::Cap<L4::Kobject>> served;
    std::thread([&served, server] {
      L4Re::Util::Registry_server<> srv;
      served.set_value(srv.registry()->register_obj(server));
      srv.loop();
    }).detach();
    L4::Cap<ZtaMgmt::Zta_control> gate(served.get_future().get().cap());
    ASSERT_TRUE(gate.is_valid());
    Shared_mem::Ref shm;
    EXPECT_EQ(Shared_mem::request(gate, shm), c.expect);
    EXPECT_EQ(bool(shm), c.expect == 0);
  }
}

// A semaphore service whose every wait attempt fails as one on a deleted
// semaphore does; it counts what it is asked.
class Failing_sem : public L4::Server_object {
 public:
  int dispatch(l4_umword_t, L4::Ipc::Iostream &ios) override {
    l4_uint32_t op = 0;
    ios >> op;
    if (op == TZ_SEM_OP_WAIT) ++waits;
    if (op == TZ_SEM_OP_SIGNAL) ++signals;
    ios << l4_uint32_t(3);
    return 0;
  }
  std::atomic<int> waits{0}, signals{0};
};

TEST(ZtaControl, AFailedSemaphoreWaitFailsTheCallWithoutASignal) {
  Ta ta;
  ASSERT_TRUE(ta.started());
  ASSERT_EQ(Shared_mem::request(ta.gate(), ta.shm), 0);
  static Failing_sem *failing = new Failing_sem();
  std::promise<L4::Cap<L4::Kobject>> served;
  std::thread([&served] {
    L4Re::Util::Registry_server<> srv;
    served.set_value(srv.registry()->register_obj(failing));
    srv.loop();
  }).detach();
  L4::Cap<L4::Kobject> failing_gate = served.get_future().get();
  ASSERT_TRUE(failing_gate.is_valid());

  TEE_Param p[4] = {};
  uint8_t in[3] = {1, 2, 3};
  p[0].memref = {in, 3};
  uint32_t origin = 0;
  ta.shm->layout()->paramTypes = 0xABCD;
  ta.use_sem(failing_gate.cap());
  EXPECT_EQ(ta.call({ZTA_CTRL_OP_INVOKE, 0, kCmdReverse, 0, 0, 0, 0, 0}, types(5), p, &origin),
            TEE_ERROR_COMMUNICATION);
  EXPECT_EQ(origin, TEE_ORIGIN_TEE);
  EXPECT_EQ(failing->waits.load(), 1);
  EXPECT_EQ(failing->signals.load(), 0) << "a unit that was never taken was given back";
  EXPECT_EQ(ta.shm->layout()->paramTypes, 0xABCDu) << "the buffer was filled without the semaphore";

  // The same through the real service, once the TA's semaphore is gone:
  // only the TA, which made it, deletes it (with its buffer).
  ta.use_sem(L4_INVALID_CAP);
  EXPECT_NE(qv_del_sem(ta.shm->sem_id()), 0) << "a caller cannot delete it";
  ASSERT_EQ(ta.op({ZTA_CTRL_OP_RELEASE_SHM}), 0);
  origin = 0;
  EXPECT_EQ(ta.call({ZTA_CTRL_OP_INVOKE, 0, kCmdReverse, 0, 0, 0, 0, 0}, types(5), p, &origin),
            TEE_ERROR_COMMUNICATION);
  EXPECT_EQ(origin, TEE_ORIGIN_TEE);
  EXPECT_EQ(ta.quit(), kExitStatus);
}

TEST(ZtaMain, SchedulingAndLogModeFollowTheFlags) {
  struct Case {
    char const *what;
    char const *image;
    uint32_t prio, quantum, log_flag;
  } const cases[] = {
      {"flags 0x00320500: priority 5 quantum 50", ZTA_TEST_TA_PRIO5, 5, 50, 0},
      {"flags 0x00320000: priority 0 unchanged", ZTA_TEST_TA_PRIO0, 0xFFFFFFFF, 0xFFFFFFFF, 0},
      {"flags 0x0032FF00: priority 255 unchanged", ZTA_TEST_TA_PRIO255, 0xFFFFFFFF, 0xFFFFFFFF,
       1},
      {"fixed TA by its UUID", ZTA_TEST_TA_FIXED_SCHED, 2, 3000, 0},
      // Bit 11 lies in the priority field too.
      {"flags 0x00320800: log encryption off", ZTA_TEST_TA_NO_LOG_ENC, 8, 50, 1},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    Ta ta(c.image);
    ASSERT_TRUE(ta.started());
    ASSERT_EQ(Shared_mem::request(ta.gate(), ta.shm), 0);
    TEE_Param p[4] = {};
    uint32_t origin = 0;
    ASSERT_EQ(ta.call({ZTA_CTRL_OP_INVOKE, 0, kCmdSched, 0, 0, 0, 0, 0}, types(2, 2), p, &origin),
              TEE_SUCCESS);
    EXPECT_EQ(p[0].value.a, c.prio);
    EXPECT_EQ(p[0].value.b, c.quantum);
    EXPECT_EQ(p[1].value.a, c.log_flag);
    EXPECT_EQ(ta.quit(), kExitStatus);
  }
}

std::vector<uint8_t> from_hex(char const *hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return bytes;
}

// The record a TA reads through _ta_cfg is the one in its image (as the
// build wrote it), also in the signed image and in a 72-byte record, whose
// access_caps is the end record's zero; in the armhf tree it lies in the
// image's auxiliary program header.
TEST(ZtaImage, TaReadsTheRecordOfItsOwnImage) {
  struct Case {
    char const *image;
    char const *record;  // the record and its end record, in hex
  } const cases[] = {{ZTA_TEST_TA, ZTA_TEST_TA_CFG},
                     {ZTA_TEST_TA_SIGNED, ZTA_TEST_TA_CFG},
                     {ZTA_TEST_TA_PRIO5, ZTA_TEST_TA_V1_CFG}};
  for (auto const &c : cases) {
    SCOPED_TRACE(c.image);
    Ta ta(c.image);
    ASSERT_TRUE(ta.started());
    ASSERT_EQ(Shared_mem::request(ta.gate(), ta.shm), 0);
    std::vector<uint8_t> expected = from_hex(c.record);
    ASSERT_GE(expected.size(), sizeof(ta_cfg));
    expected.resize(sizeof(ta_cfg));
    uint8_t record[sizeof(ta_cfg) + 4] = {};
    TEE_Param p[4] = {};
    p[1].memref = {record, sizeof(record)};
    uint32_t origin = 0;
    ASSERT_EQ(ta.call({ZTA_CTRL_OP_INVOKE, 0, kCmdConfig, 0, 0, 0, 0, 0}, types(2, 6), p, &origin),
              TEE_SUCCESS);
    EXPECT_EQ(p[0].value.a, uint32_t(ZTA_TEST_AUX_SEGMENT)) << "record in the 0x60000014 header";
    ASSERT_EQ(p[1].memref.size, sizeof(ta_cfg));
    EXPECT_EQ(std::vector<uint8_t>(record, record + sizeof(ta_cfg)), expected);
    EXPECT_EQ(ta.quit(), kExitStatus);
  }
}

TEST(ZtaMain, CrashFailsTheCallInProgressAndEveryLaterOneUntilQuit) {
  struct Case {
    char const *what;
    uint32_t cmd;
    TEE_Result first;  // what the faulting command answers
  } const cases[] = {
      {"main thread", kCmdCrash, TEE_ERROR_TARGET_DEAD},
      {"inside a file operation, holding TZ_vfs", kCmdCrashInVfs, TEE_ERROR_TARGET_DEAD},
      {"a thread of the TA's own", kCmdCrashThread, TEE_SUCCESS},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    char tmpl[] = "/tmp/zta_nw_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string root = tmpl, dir = root + "/data/vendor/vsk/tee_00";
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    // An earlier, longer crash file: none of it may remain.
    std::ofstream(dir + "/" + kUuid) << std::string(8192, 'X');
    Ta ta(ZTA_TEST_TA, root);
    ASSERT_TRUE(ta.started());
    ASSERT_EQ(Shared_mem::request(ta.gate(), ta.shm), 0);
    TEE_Param p[4] = {};
    uint32_t origin = 0;
    // A handler that never answers is a fault too: the wait is bounded by
    // ending the TA, which fails the call.
    auto call = std::async(std::launch::async, [&] {
      return ta.call({ZTA_CTRL_OP_INVOKE, 0, c.cmd, 0, 0, 0, 0, 0}, 0, p, &origin);
    });
    if (call.wait_for(std::chrono::seconds(60)) != std::future_status::ready) ta.kill();
    EXPECT_EQ(call.get(), c.first);
    // The crash mode shows in the answers once the handler has the gate
    // (an unknown operation: -38 before, -2 after).
    long answer = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((answer = ta.op({6})) == -L4_ENOSYS && std::chrono::steady_clock::now() < until) {
    }
    EXPECT_EQ(answer, -2) << "crash mode answers only quit";
    EXPECT_EQ(ta.call({ZTA_CTRL_OP_INVOKE, 0, kCmdReverse, 0, 0, 0, 0, 0}, 0, p, &origin),
              TEE_ERROR_TARGET_DEAD);
    EXPECT_EQ(origin, TEE_ORIGIN_TEE);
    EXPECT_EQ(ta.quit(), kExitStatus);

    std::ifstream f(dir + "/" + kUuid);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("SIGSEGV: task ", 0), 0u) << "crash file holds the exception text: " << text;
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(text.find('X'), std::string::npos) << "the file was truncated";
    // The TEE-wide file lock is free for every other task.
    unsigned long vfs = 0;
    ASSERT_EQ(qv_cre_sem(&vfs, 1, 1, "TZ_vfs"), 1) << "the TA made it";
    EXPECT_EQ(qv_wai_sem(vfs, 1, 0), 0);
    qv_sig_sem(vfs, 1);
    EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
  }
}

// A call to the service gate with one receive window; the reply label and
// the capability that arrived (invalid when none did).
long ask_service(l4_cap_idx_t service, l4_uint32_t op, l4_cap_idx_t *got) {
  *got = l4re_util_cap_alloc();
  l4_utcb_br()->bdr = 0;
  l4_utcb_br()->br[0] = *got | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
  l4_utcb_mr()->mr[0] = op;
  l4_msgtag_t t = l4_ipc_call(service, l4_utcb(), l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  if (l4_error(t) != 0 || l4_msgtag_items(t) != 1) {
    l4re_util_cap_free_um(*got);
    *got = L4_INVALID_CAP;
  }
  return l4_error(t);
}

TEST(ZtaService, TheUserMapGateMapsTheTasOwnPages) {
  Ta ta;
  ASSERT_TRUE(ta.started());
  ASSERT_EQ(Shared_mem::request(ta.gate(), ta.shm), 0);
  l4_cap_idx_t none, um;
  // No operation tells anyone what this TA waits on or whom it serves;
  // the task that started it (here, this test) learns what the main thread
  // has taken: no entry point yet, and no request of the loader's.
  EXPECT_EQ(ask_service(ta.service(), 2, &none), -L4_ENOSYS);
  EXPECT_FALSE(l4_is_valid_cap(none));
  auto entry = [&ta] {
    l4_utcb_mr()->mr[0] = kTaServiceOpEntryRunning;
    l4_msgtag_t t = l4_ipc_call(ta.service(), l4_utcb(), l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
    EXPECT_EQ(l4_error(t), 0);
    EXPECT_EQ(t.words(), 4u);
    std::vector<uint32_t> w;
    for (unsigned i = 0; i < 4; ++i) w.push_back(uint32_t(l4_utcb_mr()->mr[i]));
    return w;
  };
  std::vector<uint32_t> before = entry();
  EXPECT_EQ(before, (std::vector<uint32_t>{0, 0, 0, 0}));
  // A request of the loader's carries its ticket after the (empty) chain:
  // the TA tells it was taken, one entry point later, and none runs now.
  {
    TEE_Param q[4] = {};
    uint32_t o = 0;
    ASSERT_EQ(ta.call({ZTA_CTRL_OP_INVOKE, 0, kCmdPage, 0, 0, 0, 0, 0, 0, 0x7777}, types(1, 2), q, &o),
              TEE_SUCCESS);
  }
  std::vector<uint32_t> after = entry();
  EXPECT_EQ(after[0], 0u) << "no entry point runs";
  EXPECT_EQ(after[1], 1u) << "one entry point taken";
  EXPECT_EQ(after[2], 0x7777u) << "the loader's ticket";
  ASSERT_EQ(ask_service(ta.service(), kTaServiceOpGetUsermap, &um), 0);
  ASSERT_TRUE(l4_is_valid_cap(um));

  // The TA's dataspace page, with a word the TA wrote.
  TEE_Param p[4] = {};
  uint32_t origin = 0;
  p[0].value.a = 0x1234;
  ASSERT_EQ(ta.call({ZTA_CTRL_OP_INVOKE, 0, kCmdPage, 0, 0, 0, 0, 0}, types(1, 2), p, &origin),
            TEE_SUCCESS);

  struct Request {
    char const *what;
    long label;
    l4_umword_t op, offset, flags;
    long result;
  } const requests[] = {
      {"not the dataspace protocol", 0, kUsermapDsOpMap, kTestPageAddr, 1, -L4_EBADPROTO},
      {"stats is not served", kUsermapDsProto, 2, kTestPageAddr, 1, -L4_ENOSYS},
      {"unmapped page", kUsermapDsProto, kUsermapDsOpMap, 0x1000, 0, -L4_EFAULT},
      {"unaligned offset", kUsermapDsProto, kUsermapDsOpMap, kTestPageAddr + 0x123, 1, 0},
  };
  for (auto const &r : requests) {
    l4_utcb_br()->bdr = 0;
    l4_umword_t words[] = {r.op, r.offset, 0, r.flags};
    for (unsigned i = 0; i < 4; ++i) l4_utcb_mr()->mr[i] = words[i];
    EXPECT_EQ(l4_error(l4_ipc_call(um, l4_utcb(), l4_msgtag(r.label, 4, 0, 0), L4_IPC_NEVER)),
              r.result)
        << r.what;
  }

  // Attached as a dataspace, the window shows the TA's page both ways.
  struct Attach {
    unsigned long flags;
    uint32_t seen, write;
  } const attaches[] = {{L4Re::Rm::Read_only, 0x1234, 0}, {0, 0x1234, 0x5678}};
  for (auto const &a : attaches) {
    SCOPED_TRACE(a.flags);
    uint32_t *w = nullptr;
    ASSERT_EQ(L4Re::Env::env()->rm()->attach(&w, 4096, L4Re::Rm::Search_addr | a.flags,
                                            L4::Cap<L4Re::Dataspace>(um), kTestPageAddr),
              0);
    EXPECT_EQ(*w, a.seen);
    if (a.write) {
      *w = a.write;
      p[0].value.a = 0x1234;
      ASSERT_EQ(ta.call({ZTA_CTRL_OP_INVOKE, 0, kCmdPage, 0, 0, 0, 0, 0}, types(1, 2), p, &origin),
                TEE_SUCCESS);
      EXPECT_EQ(p[1].value.a, a.write) << "the TA reads what the window wrote";
    }
    L4Re::Env::env()->rm()->detach(w, nullptr);
  }
  l4re_util_cap_free_um(um);
  EXPECT_EQ(ta.quit(), kExitStatus);
}

}  // namespace
