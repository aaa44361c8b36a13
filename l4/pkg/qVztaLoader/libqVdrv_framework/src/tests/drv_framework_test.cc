// The driver framework in this process, as a driver TA runs it: the entry
// points with a recording driver record, over the real outside services
// (icu, irq_state, the memory services) as tasks, a client TA whose real
// service thread lends its pages, and the simulated physical memory the
// normal world writes into.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <l4/host/cache_record.h>
#include <l4/host/phys_mem.h>
#include <l4/host/task_process.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/boot_flags.h>
#include <l4/sys/cache.h>
#include <l4/sys/factory.h>
#include <l4/sys/icu.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kip.h>
#include <l4/sys/task.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drel_api.h"
#include "nw_gate_world.h"
#include "nw_standin_world.h"
#include "nw_test_run.h"
#include "drv_test_layout.h"
#include "qv_pf_log.h"
#include "qv_sys_io.h"
#include "tee_ta_api.h"

// What a driver TA image and libqVzta would supply.
namespace {

// The 0x5A17 here is what command 0 answers in p1.a, so the first row of
// CommandsRunTheDriversFunctions repeats it. The UUID also becomes zta_uuid below, which
// UserMappingReachesTheClientsPages uses as the caller when the driver maps for itself.
ta_cfg const kCfg = {TA_CFG_RECORD_TYPE, TA_CFG_SIZE_V2, TA_CFG_VERSION_2, TA_TYPE_DRIVER, 0, 0,
                     0x5A17, {0xd71e0001, 0x0002, 0x0003, {1, 2, 3, 4, 5, 6, 7, 8}}, 0, 0, 0,
                     "drv_test", 0};

// The recording driver.
struct Recorder {
  // One entry for each call that reaches a driver function, in call order. Tests compare the whole
  // vector, so an extra, missing or reordered call fails as surely as a wrong argument.
  std::vector<std::string> calls;
  int ret = 0;
  Driver_session *session = nullptr;
  drel_ctrl_state *state = nullptr;
  // A hook that is set decides the return value in place of ret. An empty std::function tests
  // false, so after SetUp both commands fall back to ret.
  std::function<int(l4_uint32_t, void *)> on_ree;
  std::function<int(Driver_session *)> on_invoke;
};
// Global because the driver record holds plain function pointers, which cannot carry a context.
// SetUp replaces it whole, so calls and hooks of one test do not reach the next.
Recorder rec;

// Both values are passed even when the format names only one; printf ignores surplus arguments, so
// text("ree %x", command) is well defined. Results of 64 characters or more are cut.
std::string text(char const *fmt, unsigned a, unsigned b = 0) {
  char s[64];
  snprintf(s, sizeof(s), fmt, a, b);
  return s;
}

// Compares the address, not the contents: a framework that passed a copy of the record would show
// up as "init of another record" in the call list.
int rec_init(drel_drv_desc *m) {
  rec.calls.push_back(m == &drel_drv_module ? "init" : "init of another record");
  return rec.ret;
}
// The hook returns before the printf, so "driver runs" appears only without a hook. The trace test
// depends on that line to place the driver between the begin and end marks.
int rec_invoke(Driver_session *s, l4_uint32_t command, l4_uint32_t argument) {
  rec.calls.push_back(text("invoke %x %x", command, argument));
  rec.session = s;
  if (rec.on_invoke) return rec.on_invoke(s);
  printf("driver runs\n");
  return rec.ret;
}
// This command carries no session, so rec.session stays untouched; that is why the command table
// skips its session check for id 3.
int rec_ree(l4_uint32_t command, void *buf) {
  rec.calls.push_back(text("ree %x", command));
  return rec.on_ree ? rec.on_ree(command, buf) : rec.ret;
}
int rec_open(Driver_session *s, l4_uint32_t argument, drel_ctrl_state *state) {
  rec.calls.push_back(text("open %x", argument));
  rec.session = s;
  rec.state = state;
  return rec.ret;
}
int rec_close(Driver_session *s) {
  rec.calls.push_back("close");
  rec.session = s;
  return rec.ret;
}

}  // namespace

extern "C" {
// Writable on purpose: tests null single functions to see how a missing callback is reported, and
// the fixture puts the record back. The name "rec_drv" is also part of the expected trace mark
// "tDrv_rec_drv".
drel_drv_desc drel_drv_module = {"rec_drv", 0x1A, rec_init, rec_invoke, rec_ree, rec_open, rec_close};
ta_cfg const *_ta_cfg = &kCfg;
TEE_UUID zta_uuid = kCfg.uuid;
// The identity of whoever invoked the current command. SetUp clears it and in_command fills it in;
// the mapping tests depend on it to tell an allowed caller from a refused one.
TEE_Identity tee_secure_info;
}

namespace {

using L4Re::Host::World;

// Ends at 0x30100000. DrvNotify adds its own normal world range at 0x32000000, so the two do not
// overlap when both run in one process.
constexpr l4_uint64_t kNormal = 0x30000000, kNormalSize = 0x100000;
constexpr l4_uint64_t kSecure = 0x10000000, kSecureSize = 0x100000;
// The value in p1.a when a command is refused before a driver function or a map call gives a
// result of its own. It differs from the 0xA5A5A5A5 preset, so an answer that was not written
// cannot pass for a refusal.
constexpr l4_uint32_t kRefused = ~0u;
constexpr l4_uint32_t kIrq = 41;

// The gate starts without a bound thread. The check is an EXPECT because gtest's ASSERT macros
// return without a value and do not compile in a function that returns one.
l4_cap_idx_t new_gate() {
  l4_cap_idx_t g = l4re_util_cap_alloc();
  EXPECT_EQ(l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, g, L4_INVALID_CAP, 0)), 0);
  return g;
}

// Revokes the delete right alone, so this task can still call through the gate. Both callers do it
// after the task that receives the capability has been started; keep that order when adding a
// service.
void keep_client_rights(l4_cap_idx_t g) {
  l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(g, 0, L4_CAP_FPAGE_D), L4_FP_ALL_SPACES);
}

// A record as the normal world lays it out, little-endian.
std::vector<l4_uint8_t> record(l4_uint64_t word8, l4_uint32_t size = 0) {
  // Bytes 0 to 7 and 20 to 23 keep the 0xEE filler, so a framework that read them would get
  // conspicuous values. Example: record(0x30003000, 0x1000) puts 00 30 00 30 00 00 00 00 at 8 and
  // 00 10 00 00 at 16.
  std::vector<l4_uint8_t> r(24, 0xEE);
  for (unsigned i = 0; i < 8; ++i) r[8 + i] = l4_uint8_t(word8 >> (8 * i));
  for (unsigned i = 0; i < 4; ++i) r[16 + i] = l4_uint8_t(size >> (8 * i));
  return r;
}
// The argument lands at bytes 8 to 11 and the command at 12 to 15: op_record(0x99, 0x4321) makes
// word 8 0x0000432100000099. The cast must come before the shift, since shifting a 32-bit value by
// 32 is undefined. The driver callbacks take the two in the opposite order.
std::vector<l4_uint8_t> op_record(l4_uint32_t argument, l4_uint32_t command) {
  return record(l4_uint64_t(command) << 32 | argument);
}

struct Answer {
  TEE_Result result;
  l4_uint32_t a;
};

// The default 0x25 holds one parameter type per four bits: 5, a memory reference input, for p0 and
// 2, a value output, for p1. The record is taken by value, so its bytes live until the entry point
// has returned. p1.a is preset to a pattern no test expects, which exposes an answer left
// unwritten.
Answer invoke(void *session, l4_uint32_t id, std::vector<l4_uint8_t> rec_bytes,
              l4_uint32_t types = 0x25) {
  TEE_Param p[4] = {};
  p[0].memref.buffer = rec_bytes.data();
  p[0].memref.size = l4_uint32_t(rec_bytes.size());
  p[1].value.a = 0xA5A5A5A5;
  TEE_Result r = TA_InvokeCommandEntryPoint(session, id, types, p);
  return {r, p[1].value.a};
}

// Same parameter shape as invoke, with the raw UUID bytes as p0. The vector's length is passed on
// as it is, so a test can offer 15 or 17 bytes. ctx goes straight to the entry point, which lets
// OpenRefusals see whether a refusal writes it.
Answer open(std::vector<l4_uint8_t> uuid, void **ctx, l4_uint32_t types = 0x25) {
  TEE_Param p[4] = {};
  p[0].memref.buffer = uuid.data();
  p[0].memref.size = l4_uint32_t(uuid.size());
  p[1].value.a = 0xA5A5A5A5;
  TEE_Result r = TA_OpenSessionEntryPoint(types, p, ctx);
  return {r, p[1].value.a};
}

std::vector<l4_uint8_t> client_uuid() {
  std::vector<l4_uint8_t> u(16);
  memcpy(u.data(), drv_test::kClientUuidWords, 16);
  return u;
}

// Copies instead of casting because the vector's bytes carry no promise of TEE_UUID alignment.
// Byte 15 of the vector becomes clockSeqAndNode[7], the byte the refusal tests flip in either
// form.
TEE_UUID uuid_of(std::vector<l4_uint8_t> const &u) {
  TEE_UUID id;
  memcpy(&id, u.data(), sizeof(id));
  return id;
}

// What this process prints while f runs.
std::string printed(std::function<void()> const &f) {
  // Text still buffered from before must reach the real stdout now, or it would be flushed into
  // the capture. The redirection is at descriptor level, so writes that bypass stdio are captured
  // too. Failure messages of EXPECTs inside f also land in the returned string, which is why
  // callers append it to their own checks.
  fflush(stdout);
  int saved = dup(1);
  FILE *tmp = tmpfile();
  dup2(fileno(tmp), 1);
  f();
  // Flush again before descriptor 1 is restored; otherwise the tail of f's output would go to the
  // real stdout and be absent from the result.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string out;
  // The writes went through a duplicate that shares this stream's file offset, so the offset
  // stands at the end and reading must begin with a rewind.
  rewind(tmp);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), tmp)) > 0) out.append(buf, n);
  fclose(tmp);
  return out;
}

size_t count(std::string const &s, std::string const &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// The permissions and size of the mapping of this process that holds va.
struct Mapping {
  std::string perms;
  unsigned long start = 0, size = 0;
};
// The end address in each maps line is exclusive, hence a < e. An address in no mapping gives
// empty perms and size 0, so a caller's perms.substr(0, 2) yields an empty string instead of
// throwing.
Mapping mapping_of(void const *va) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  auto a = reinterpret_cast<unsigned long>(va);
  while (std::getline(maps, line)) {
    unsigned long s = 0, e = 0;
    char perms[8] = {};
    if (sscanf(line.c_str(), "%lx-%lx %7s", &s, &e, perms) == 3 && a >= s && a < e)
      return {perms, s, e - s};
  }
  return {};
}

class DrvFramework : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int r = L4Re::Host::phys_mem_create();
    ASSERT_TRUE(r == 0 || r == -EEXIST);
    ASSERT_EQ(L4Re::Host::phys_mem_add(kNormal, kNormalSize, World::Normal), 0);
    ASSERT_EQ(L4Re::Host::phys_mem_add(kSecure, kSecureSize, World::Secure), 0);
#ifdef DRV_TEST_EMULATOR
    // Set before the first start() below, so that each service program is launched with it in the
    // environment.
    setenv("L4RE_EXEC_WRAPPER", DRV_TEST_EMULATOR, 1);
#endif
    start(icu_, "icu", DRV_TEST_ICU, {"icu"});
    start(irq_state_, "irq_state", DRV_TEST_IRQ_STATE, {"irq_state"});
    start(mc_, "memory_client", DRV_TEST_MEMORY_CLIENT, {"memory_client"});
    start(mcns_, "memory_client_ns", DRV_TEST_MEMORY_CLIENT, {"memory_client", "ns"});
    // The client serves "ta_manager" too (operation 3 for its own UUID).
    service_ = new_gate();
    // Must come before start(): a task receives the capabilities named up to that moment. This
    // gate is the one its service thread lends pages through, separate from the "ta_manager" gate
    // that start() adds.
    ASSERT_EQ(client_.add_named_cap("ta_service", service_, L4_CAP_FPAGE_RWSD), 0);
    start(client_, "ta_manager", DRV_TEST_CLIENT, {"drv_client"});
    keep_client_rights(service_);
    // Last, because the table is built from gates_, which the start() calls above fill.
    use_caps(true);
  }

  static void TearDownTestSuite() {
    for (auto *t : {&icu_, &irq_state_, &mc_, &mcns_, &client_}) {
      // A task whose start failed or was never reached has no process to kill. The others are
      // killed and then waited for, so no zombie is left behind.
      if (t->pid() <= 0) continue;
      t->kill(SIGKILL);
      t->wait(-1, nullptr);
    }
  }

  void SetUp() override {
    rec = Recorder();
    // Create at the debug level and the drel_set_..._debug_mode calls replace entries of this
    // table. The copy taken here is what brings the plain functions back for the next test.
    saved_ops_ = drel_op_table;
    saved_module_ = drel_drv_module;
    // The flags as they were before the test. Tests OR single bits into this value, so each call
    // to l4host_set_boot_flags starts from the same base and does not accumulate bits.
    flags_ = tee_boot_flags_read();
    memset(&tee_secure_info, 0, sizeof(tee_secure_info));
  }
  void TearDown() override {
    drel_op_table = saved_ops_;
    drel_drv_module = saved_module_;
    l4host_set_boot_flags(flags_);
    // Some tests hide services and end with only one visible; without this the next test would
    // find the others missing.
    use_caps(true);
  }

  // An ASSERT here leaves only this function, not SetUpTestSuite. The gate is recorded last, so a
  // service that failed to start is absent from gates_ and cap() answers L4_INVALID_CAP for it.
  static void start(L4Re::Host::Task_process &t, char const *name, char const *program,
                    std::vector<std::string> const &args) {
    l4_cap_idx_t g = new_gate();
    ASSERT_EQ(t.add_named_cap(name, g, L4_CAP_FPAGE_RWSD), 0);
    ASSERT_EQ(t.start(program, args), 0) << program;
    keep_client_rights(g);
    gates_.push_back({name, g});
  }

  // This task's named capabilities: the services, or (all false) none of
  // them but the one named keep.
  static void use_caps(bool all, char const *keep = "") {
    // Static because the environment keeps pointing at it after this function returns. Eight
    // entries hold the five services and the terminator; beyond seven services the array must
    // grow.
    static l4re_env_cap_entry_t table[8];
    size_t n = 0;
    for (auto const &g : gates_) {
      if (!all && g.first != keep) continue;
      table[n] = {g.second, 0, ""};
      // strncpy pads a shorter name with NULs, but a name that fills the field exactly gets no
      // terminator, so the field is not to be read as a C string without a length limit.
      strncpy(table[n].name, g.first.c_str(), sizeof(table[n].name));
      ++n;
    }
    // Ends the table: a lookup stops at this entry, so services left out by keep are not found.
    table[n] = {L4_INVALID_CAP, ~0UL, ""};
    l4re_env()->caps = table;
  }

  // Searches gates_ and not the environment table, so a test can still reach a service after
  // use_caps has hidden it from the framework.
  static l4_cap_idx_t cap(char const *name) {
    for (auto const &g : gates_)
      if (g.first == name) return g.second;
    return L4_INVALID_CAP;
  }

  // The byte the client sees at an offset of its lent pages.
  static int client_peek(l4_uint32_t off) {
    // Two message words go out, the operation and the offset, and the byte comes back in the
    // first. A failed call gives -1, which no byte value from 0 to 255 can equal.
    l4_utcb_mr()->mr[0] = drv_test::kOpPeek;
    l4_utcb_mr()->mr[1] = off;
    l4_msgtag_t t = l4_ipc_call(cap("ta_manager"), l4_utcb(), l4_msgtag(0, 2, 0, 0), L4_IPC_NEVER);
    if (l4_error(t) != 0) return -1;
    return int(l4_utcb_mr()->mr[0]);
  }

  static L4Re::Host::Task_process icu_, irq_state_, mc_, mcns_, client_;
  static std::vector<std::pair<std::string, l4_cap_idx_t>> gates_;
  static l4_cap_idx_t service_;
  drel_op_table_t saved_ops_;
  drel_drv_desc saved_module_;
  l4_uint32_t flags_ = 0;
};

L4Re::Host::Task_process DrvFramework::icu_, DrvFramework::irq_state_, DrvFramework::mc_, DrvFramework::mcns_, DrvFramework::client_;
std::vector<std::pair<std::string, l4_cap_idx_t>> DrvFramework::gates_;
l4_cap_idx_t DrvFramework::service_ = L4_INVALID_CAP;

TEST_F(DrvFramework, CreateRunsTheDriversInit) {
  EXPECT_EQ(TA_CreateEntryPoint(), TEE_SUCCESS);
  rec.ret = -5;
  // The driver's own -5 is not passed on; a failing init becomes the generic error. A missing init
  // gives 0xFFFF0009, not implemented, and adds nothing to the call list.
  EXPECT_EQ(TA_CreateEntryPoint(), 0xFFFF0000u) << "a failing init";
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"init", "init"}));
  drel_drv_module.init = nullptr;
  std::string out = printed([] { EXPECT_EQ(TA_CreateEntryPoint(), 0xFFFF0009u); });
  EXPECT_NE(out.find("driver init callback function not found"), std::string::npos) << out;

  // At the debug boot level the three groups log.
  drel_drv_module.init = rec_init;
  rec.ret = 0;
  l4host_set_boot_flags(flags_ | TEE_BOOT_FLAGS_DEBUG);
  out = printed([] { EXPECT_EQ(TA_CreateEntryPoint(), TEE_SUCCESS); });
  EXPECT_NE(out.find("SECURE-DRIVER DEBUG MODE"), std::string::npos) << out;
  EXPECT_EQ(drel_op_table.malloc, &drel_malloc_debug);
  EXPECT_EQ(drel_op_table.mmap_region, &drel_mmap_region_debug);
  EXPECT_EQ(drel_op_table.map_user, &drel_map_user_debug);
}

TEST_F(DrvFramework, CommandsRunTheDriversFunctions) {
  // Not a real object, only a recognisable address. It works because these commands merely hand
  // the session to the driver or store it; a command that looked inside would crash here.
  auto *session = reinterpret_cast<Driver_session *>(0x5E55);
  enum Cb { Ok, Fails, Missing };
  struct Row {
    l4_uint32_t id;
    Cb cb;
    TEE_Result result;
    l4_uint32_t a;
    char const *call;  // what the driver saw, "" for nothing
  } const rows[] = {
      {0, Ok, 0, 0x5A17, ""},  // the driver parameter of the configuration record
      {3, Ok, 0, 0, "ree 4321"},
      {3, Fails, 0xFFFF0000, 7, "ree 4321"},
      {3, Missing, 0xFFFF0009, kRefused, ""},
      {4, Ok, 0, 0, "open 99"},
      {4, Fails, 0xFFFF0000, 7, "open 99"},
      {4, Missing, 0xFFFF0009, kRefused, ""},
      {5, Ok, 0, 0, "invoke 4321 99"},
      {5, Fails, 0xFFFF0000, 7, "invoke 4321 99"},
      {5, Missing, 0xFFFF0009, kRefused, ""},
      {6, Ok, 0, 0, "close"},
      {6, Fails, 0xFFFF0000, 7, "close"},
      {6, Missing, 0xFFFF0009, kRefused, ""},
      {7, Ok, 0xFFFF000A, kRefused, ""},
      {0x80000000, Ok, 0xFFFF000A, kRefused, ""},
  };
  for (Row const &r : rows) {
    SCOPED_TRACE(text("command %u, callback %u", r.id, r.cb));
    rec = Recorder();
    // The 7 separates the two answers: the command's result becomes 0xFFFF0000 while p1.a carries
    // the driver's own return value.
    rec.ret = r.cb == Fails ? 7 : 0;
    // A Missing row nulls four functions, so the record has to be whole again before each row;
    // otherwise the rows after the first Missing one would find no callbacks.
    drel_drv_module = saved_module_;
    if (r.cb == Missing) {
      drel_drv_module.ree_command = nullptr;
      drel_drv_module.open_session = nullptr;
      drel_drv_module.invoke_command = nullptr;
      drel_drv_module.close_session = nullptr;
    }
    Answer got = invoke(session, r.id, op_record(0x99, 0x4321));
    EXPECT_EQ(got.result, r.result);
    EXPECT_EQ(got.a, r.a);
    EXPECT_EQ(rec.calls, *r.call ? std::vector<std::string>{r.call} : std::vector<std::string>{});
    if (*r.call && r.id != 3) {
      EXPECT_EQ(rec.session, session);
    }
  }
  EXPECT_EQ(get_current_driver_session(), session) << "commands 4 and 5 set it";
}

TEST_F(DrvFramework, BadParametersAreRefusedBeforeAnyCommand) {
  // Each row breaks one thing only. 0x15 makes p1 an input, 0x52 swaps the two parameters and 0x00
  // declares none; 23 and 25 bytes bracket the exact record size of 24.
  struct Row {
    l4_uint32_t types;
    size_t size;
  } const rows[] = {{0x15, 24}, {0x25, 23}, {0x25, 25}, {0x00, 24}, {0x52, 24}};
  for (Row const &r : rows) {
    SCOPED_TRACE(text("types 0x%x size %u", r.types, unsigned(r.size)));
    std::vector<l4_uint8_t> bytes = op_record(1, 2);
    bytes.resize(r.size);
    Answer got = invoke(nullptr, 5, bytes, r.types);
    EXPECT_EQ(got.result, 0xFFFF0006u);
    EXPECT_EQ(got.a, kRefused);
  }
  EXPECT_TRUE(rec.calls.empty());
}

TEST_F(DrvFramework, ControlBufferIsTheNormalWorldsMemory) {
  // The normal world writes its request into its own memory.
  auto *nw = static_cast<l4_uint8_t *>(L4Re::Host::phys_mem_map(kNormal, kNormalSize));
  ASSERT_NE(nw, nullptr);
  char const request[] = "request from the normal world";
  memcpy(nw + 0x3000, request, sizeof(request));
  l4_uint64_t pa = kNormal + 0x3000;

  ASSERT_EQ(invoke(nullptr, 1, record(pa, 0x1000)).result, TEE_SUCCESS);
  void *buf = drel_get_ree_shared_msg();
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(get_dci_buf(), buf);
  std::string seen;
  rec.on_ree = [&seen](l4_uint32_t, void *b) {
    seen = static_cast<char const *>(b);
    // Offset 0x800 of a buffer registered at kNormal + 0x3000 is nw + 0x3800, where the normal
    // world looks for it below. The seven bytes include the NUL that EXPECT_STREQ needs.
    memcpy(static_cast<char *>(b) + 0x800, "answer", 7);
    return 0;
  };
  EXPECT_EQ(invoke(nullptr, 3, op_record(0, 0x77)).result, TEE_SUCCESS);
  EXPECT_EQ(seen, request);
  EXPECT_EQ(rec.calls, std::vector<std::string>{"ree 77"});
  EXPECT_STREQ(reinterpret_cast<char *>(nw + 0x3800), "answer") << "the normal world sees the answer";

  // A second registration and a wrong address leave the first buffer.
  Answer again = invoke(nullptr, 1, record(kNormal + 0x5000, 0x1000));
  // 0xFFFF0007, bad state: one buffer at a time. A release that names another address gets
  // 0xFFFF0006, bad parameters, instead, so the two refusals can be told apart.
  EXPECT_EQ(again.result, 0xFFFF0007u);
  EXPECT_EQ(again.a, kRefused);
  Answer wrong = invoke(nullptr, 2, record(kNormal + 0x5000));
  EXPECT_EQ(wrong.result, 0xFFFF0006u);
  EXPECT_EQ(wrong.a, kRefused);
  EXPECT_EQ(drel_get_ree_shared_msg(), buf);
  // Reading through the old pointer shows that the refused release did not unmap the buffer;
  // comparing the stored pointer alone would not.
  EXPECT_STREQ(static_cast<char *>(buf), request) << "still mapped";

  EXPECT_EQ(invoke(nullptr, 2, record(pa)).result, TEE_SUCCESS);
  EXPECT_EQ(drel_get_ree_shared_msg(), nullptr);
  // With nothing registered even the right address is a bad state, not a bad parameter.
  Answer none = invoke(nullptr, 2, record(pa));
  EXPECT_EQ(none.result, 0xFFFF0007u);
  EXPECT_EQ(none.a, kRefused);
  L4Re::Host::phys_mem_unmap(nw, kNormalSize);
}

TEST_F(DrvFramework, ControlBufferOutsideTheNormalWorldIsRefused) {
  // The second row starts inside the range, at 0x300FF000, and ends at 0x30101000, one page past
  // it, so checking the start address alone would let it through.
  struct Row {
    char const *what;
    l4_uint64_t pa;
    l4_uint32_t size;
  } const rows[] = {
      {"secure memory", kSecure, 0x1000},
      {"past the end of the normal world's range", kNormal + kNormalSize - 0x1000, 0x2000},
      {"not registered", 0x50000000, 0x1000},
      {"size 0", kNormal, 0},
  };
  for (Row const &r : rows) {
    SCOPED_TRACE(r.what);
    Answer got = invoke(nullptr, 1, record(r.pa, r.size));
    EXPECT_EQ(got.result, 0xFFFF0006u);
    // Only the sign is checked, because p1.a passes on whatever error the map gave and that may
    // differ from row to row.
    EXPECT_LT(l4_int32_t(got.a), 0) << "the map's result";
    EXPECT_EQ(drel_get_ree_shared_msg(), nullptr);
  }
  // Nothing was registered: the normal world can register afterwards.
  ASSERT_EQ(invoke(nullptr, 1, record(kNormal, 0x1000)).result, TEE_SUCCESS);
  // The registration lives in the framework, not in the fixture, and SetUp does not undo it. A
  // test that registers a buffer must release it, or the next registration is refused.
  EXPECT_EQ(invoke(nullptr, 2, record(kNormal)).result, TEE_SUCCESS);
}

TEST_F(DrvFramework, TracedCommandsPrintBeginAndEndAroundTheDriver) {
  std::string plain = printed([] { invoke(nullptr, 5, op_record(1, 2)); });
  EXPECT_EQ(plain.find("tee_trace"), std::string::npos) << plain;

  l4host_set_boot_flags(flags_ | TEE_BOOT_FLAGS_DRV_TRACE);
  std::string out = printed([] { EXPECT_EQ(invoke(nullptr, 5, op_record(1, 2)).result, TEE_SUCCESS); });
  // If the driver's line is absent, runs is npos, the largest value, and the check that it comes
  // before the end mark fails. The two marks are asserted separately because their offsets are
  // used for parsing.
  size_t begin = out.find("tee_trace_begin:"), runs = out.find("driver runs\n"),
         end = out.find("tee_trace_end:");
  ASSERT_NE(begin, std::string::npos) << out;
  ASSERT_NE(end, std::string::npos) << out;
  EXPECT_LT(begin, runs);
  EXPECT_LT(runs, end);
  unsigned long long t0 = 0, t1 = 0;
  ASSERT_EQ(sscanf(out.c_str() + begin, "tee_trace_begin:%llu:tDrv_rec_drv\n", &t0), 1) << out;
  ASSERT_EQ(sscanf(out.c_str() + end, "tee_trace_end:%llu:tDrv_end\n", &t1), 1) << out;
  EXPECT_LE(t0, t1);
  EXPECT_EQ(drel_trace_time, t1);
  // The generic timer at 13 MHz divided by 13: microseconds.
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  unsigned long long now_us = ts.tv_sec * 1000000ull + ts.tv_nsec / 1000;
  EXPECT_LE(t1, now_us);
  // Ten seconds of slack for a slow run. It still catches a wrong unit: a count in milliseconds or
  // raw timer ticks would miss the microsecond window by far.
  EXPECT_GT(t1 + 10000000ull, now_us);
}

TEST_F(DrvFramework, OpenConnectsToTheClientTa) {
  void *ctx = nullptr;
  Answer got = open(client_uuid(), &ctx);
  ASSERT_EQ(got.result, TEE_SUCCESS);
  EXPECT_EQ(got.a, 0u);
  auto *s = static_cast<Driver_session *>(ctx);
  ASSERT_NE(s, nullptr);
  for (auto *l : s->link) EXPECT_EQ(l, s);
  // Copied out now because the session must not be read after its close, and the checks below need
  // both capabilities to show that they were released.
  l4_cap_idx_t gate = s->service_gate, ds = s->usermap_ds;
  EXPECT_EQ(l4_task_cap_valid(L4RE_THIS_TASK_CAP, gate).label(), 1);
  EXPECT_EQ(l4_task_cap_valid(L4RE_THIS_TASK_CAP, ds).label(), 1);

  EXPECT_EQ(invoke(s, 4, op_record(0, 0)).result, TEE_SUCCESS);
  EXPECT_EQ(get_current_driver_session(), s);
  TA_CloseSessionEntryPoint(s);
  EXPECT_EQ(get_current_driver_session(), nullptr);
  EXPECT_EQ(l4_task_cap_valid(L4RE_THIS_TASK_CAP, gate).label(), 0) << "released at close";
  EXPECT_EQ(l4_task_cap_valid(L4RE_THIS_TASK_CAP, ds).label(), 0);
  // Closing without a session must simply return; there is nothing to check but that the call
  // comes back.
  TA_CloseSessionEntryPoint(nullptr);
}

TEST_F(DrvFramework, OpenRefusals) {
  std::vector<l4_uint8_t> other = client_uuid();
  // One flipped bit in the last byte makes a UUID that no running client has, and shows that the
  // comparison covers all sixteen bytes.
  other[15] ^= 1;
  struct Row {
    char const *what;
    std::vector<l4_uint8_t> uuid;
    l4_uint32_t types;
    bool manager;
    TEE_Result result;
  } const rows[] = {
      {"paramTypes 0x15", client_uuid(), 0x15, true, 0xFFFF0006},
      {"15 bytes", std::vector<l4_uint8_t>(15), 0x25, true, 0xFFFF0006},
      {"17 bytes", std::vector<l4_uint8_t>(17), 0x25, true, 0xFFFF0006},
      {"a client that is not running", other, 0x25, true, 1},
      {"no ta_manager", client_uuid(), 0x25, false, 1},
  };
  for (Row const &r : rows) {
    SCOPED_TRACE(r.what);
    // When manager is false only "icu" stays visible, so the lookup of "ta_manager" fails. Each
    // row sets the table anew, so the order of the rows does not matter.
    use_caps(r.manager, "icu");
    // A marker: a refused open must leave the caller's context pointer as it was.
    void *ctx = reinterpret_cast<void *>(0x1234);
    Answer got = open(r.uuid, &ctx, r.types);
    EXPECT_EQ(got.result, r.result);
    EXPECT_EQ(got.a, kRefused);
    EXPECT_EQ(ctx, reinterpret_cast<void *>(0x1234));
  }
}

// The driver's interrupt handler: records each run and signals the test.
struct Irq_seen {
  // The handler runs on the interrupt thread while the test waits on its own, so the handler
  // writes these fields and wait_runs reads the counter under this lock.
  std::mutex mu;
  std::condition_variable cv;
  unsigned runs = 0;
  l4_uint32_t irq = 0;
  void *data = nullptr;
  bool on_main = false;
  int ret = 0;
  std::thread::id main_thread = std::this_thread::get_id();

  // n counts runs since the object was built, not since the last call, which is why the tests ask
  // for 2 and then 3. After 20 seconds it returns false, so a lost interrupt fails the test
  // instead of hanging it.
  bool wait_runs(unsigned n) {
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, std::chrono::seconds(20), [&] { return runs >= n; });
  }
};
// A handler that is a plain function finds the test's record here, so a test must set it before it
// requests the interrupt.
Irq_seen *irq_seen;

int on_irq(l4_uint32_t irq, void *data) {
  std::lock_guard<std::mutex> g(irq_seen->mu);
  ++irq_seen->runs;
  irq_seen->irq = irq;
  irq_seen->data = data;
  irq_seen->on_main = std::this_thread::get_id() == irq_seen->main_thread;
  // The waiter can wake before the handler has returned, so wait_runs proves that the handler ran,
  // not that the completion was posted. The tests therefore still call drel_wait_for_irq_complete
  // for that.
  irq_seen->cv.notify_all();
  return irq_seen->ret;
}

TEST_F(DrvFramework, InterruptsReachTheHandlerAndCompleteTheWait) {
  Irq_seen seen;
  irq_seen = &seen;
  int tag = 0;
  // The wait's results used throughout these tests: 0 for a completed interrupt, -2 for a time-out
  // and -3 when no interrupt is bound.
  EXPECT_EQ(drel_wait_for_irq_complete(), -3) << "nothing requested";
  ASSERT_EQ(drel_request_irq(kIrq, on_irq, 7, 10000, &tag), 0);

  // An interrupt raised at the controller, then the wait.
  std::thread raiser([] { EXPECT_EQ(l4_error(l4_icu_raise(cap("icu"), kIrq)), 0); });
  // The raise may fall before or during the wait and the test does not order them. Either way
  // gives 0, because an early completion is kept.
  EXPECT_EQ(drel_wait_for_irq_complete(), 0);
  raiser.join();
  EXPECT_EQ(seen.irq, kIrq);
  EXPECT_EQ(seen.data, &tag);
  EXPECT_FALSE(seen.on_main) << "the handler runs on the interrupt thread";

  // A completion before the wait is kept for it, and counts once.
  ASSERT_EQ(l4_error(l4_icu_raise(cap("icu"), kIrq)), 0);
  ASSERT_TRUE(seen.wait_runs(2));
  EXPECT_EQ(drel_wait_for_irq_complete(), 0);
  // A second request keeps the binding and sets the time-out.
  std::string out = printed([] { EXPECT_EQ(drel_request_irq(kIrq + 1, on_irq, 7, 50, nullptr), 0); });
  EXPECT_NE(out.find("IRQ has already been requested"), std::string::npos);
  // Also proves that the earlier completion was used up by the wait before: a leftover one would
  // give 0 here at once. The second request's 50 ms keep the check short.
  EXPECT_EQ(drel_wait_for_irq_complete(), -2) << "no interrupt";

  // A handler that fails leaves the wait to its time-out.
  seen.ret = 3;
  ASSERT_EQ(l4_error(l4_icu_raise(cap("icu"), kIrq)), 0);
  ASSERT_TRUE(seen.wait_runs(3));
  EXPECT_EQ(drel_wait_for_irq_complete(), -2);
  EXPECT_EQ(l4_error(l4_icu_raise(cap("icu"), kIrq + 1)), -L4_ENOENT) << "the first line stays bound";

  // Freed: irq_state took the report, the line is unbound at the controller.
  EXPECT_EQ(drel_free_irq(kIrq), 0);
  EXPECT_EQ(l4_error(l4_icu_raise(cap("icu"), kIrq)), -L4_ENOENT);
  EXPECT_EQ(drel_wait_for_irq_complete(), -3);
  EXPECT_EQ(drel_free_irq(kIrq), 0) << "nothing bound";

  // Bound again after the free: completions of the old binding are gone.
  seen.ret = 0;
  // The handler has completed no interrupt since the free, so a 0 from the wait below could only
  // come from the old binding.
  ASSERT_EQ(drel_request_irq(kIrq, on_irq, 7, 0, nullptr), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(drel_wait_for_irq_complete(), -2);
  // The bound sits 50 ms under the expected 500 so that timer granularity does not fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(450)) << "0 stands for 500 ms";
  EXPECT_EQ(drel_free_irq(kIrq), 0);
}

// A line belongs to the driver task that bound it: another task cannot
// unbind it, and the driver's end unbinds it, so the driver started again
// binds it anew. A handler may free its own interrupt.
TEST_F(DrvFramework, AnInterruptLineBelongsToItsDriverUntilTheDriverEnds) {
  char dir[] = "/tmp/drv_irq_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string ready = std::string(dir) + "/ready";
  ASSERT_EQ(mkfifo(ready.c_str(), 0600), 0);
  // Opening a FIFO for both directions does not block on Linux and keeps a writer present, so poll
  // reports data and not a hang-up. The :: picks the system call over this file's own open helper.
  int rd = ::open(ready.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(rd, 0);
  L4Re::Host::Task_process driver;
  // The driver task gets the very services this test uses, so both contend for the same line at
  // one controller.
  for (char const *name : {"icu", "irq_state"}) ASSERT_EQ(driver.add_named_cap(name, cap(name), L4_CAP_FPAGE_RWS), 0);
  ASSERT_EQ(driver.start(DRV_TEST_NOTIFY_PEER, {"drv_notify_peer", "irq", std::to_string(kIrq), ready}), 0);
  pollfd p{rd, POLLIN, 0};
  char b;
  bool bound = poll(&p, 1, 20000) == 1 && read(rd, &b, 1) == 1;
  // Cleaned up before the ASSERT, so that a driver that never reported ready leaves no descriptor
  // or directory behind.
  close(rd);
  unlink(ready.c_str());
  rmdir(dir);
  ASSERT_TRUE(bound) << "the driver task bound its line";

  EXPECT_EQ(l4_error(l4_icu_unbind(cap("icu"), kIrq, L4_INVALID_CAP)), -L4_EPERM) << "not this task's line";
  EXPECT_EQ(l4_error(l4_icu_raise(cap("icu"), kIrq)), 0) << "still bound";
  Irq_seen seen;
  irq_seen = &seen;
  EXPECT_NE(drel_request_irq(kIrq, on_irq, 7, 10000, nullptr), 0) << "taken by the running driver";
  // SIGKILL gives the driver no chance to free its line, so what is tested is the release at the
  // task's end. The wait must finish before this task requests the line.
  driver.kill(SIGKILL);
  ASSERT_EQ(driver.wait(20000, nullptr), 0);

  // The driver "started again" (this task) binds the line.
  ASSERT_EQ(drel_request_irq(kIrq, on_irq, 7, 10000, nullptr), 0);
  ASSERT_EQ(l4_error(l4_icu_raise(cap("icu"), kIrq)), 0);
  EXPECT_EQ(drel_wait_for_irq_complete(), 0);

  // A handler that frees the interrupt: the call returns, and the line is
  // free afterwards.
  static std::atomic<int> freed{-100};
  seen.ret = 0;
  // Needed first: a second request keeps the existing binding, so without this free the new
  // handler would not be installed.
  ASSERT_EQ(drel_free_irq(kIrq), 0);
  ASSERT_EQ(drel_request_irq(kIrq,
                             [](l4_uint32_t irq, void *) {
                               // freed is static because only a lambda without captures converts
                               // to a plain function pointer. The result is stored before on_irq
                               // counts the run, so once wait_runs(2) returns, freed holds it. The
                               // count is 2 because the raise above was the first.
                               freed.store(drel_free_irq(irq));
                               return on_irq(irq, nullptr);
                             },
                             7, 10000, nullptr),
            0);
  ASSERT_EQ(l4_error(l4_icu_raise(cap("icu"), kIrq)), 0);
  // Were the free to wait for the running handler to finish, it would wait for itself, and
  // wait_runs would give up after 20 seconds.
  EXPECT_TRUE(seen.wait_runs(2)) << "drel_free_irq returned inside the handler";
  EXPECT_EQ(freed.load(), 0);
  EXPECT_EQ(l4_error(l4_icu_raise(cap("icu"), kIrq)), -L4_ENOENT);
  EXPECT_EQ(drel_wait_for_irq_complete(), -3) << "nothing bound";
}

TEST_F(DrvFramework, InterruptStateReports) {
  // irq_state answers 0 only for a well-formed report of state 1 to 3.
  EXPECT_EQ(set_irq_state(kIrq, 1, 0x12345678), 0);
  EXPECT_EQ(set_irq_state(kIrq, 3, 9), 0);
  EXPECT_EQ(set_irq_state(0xFFFFFFFF, 2, 255), 0);
  EXPECT_EQ(set_irq_state(kIrq, 4, 0), 1);
  EXPECT_EQ(set_irq_state(kIrq, 0, 0), 1);
  // The byte message: the reply's twelve bytes never pass the eleven of the
  // message, and a payload past what a message holds is refused.
  l4_cap_idx_t irq_state = L4_INVALID_CAP;
  ASSERT_EQ(qv_sys_cap_get("irq_state", &irq_state), 0);
  // Two leading bytes and the nine of the payload make eleven; the last element is a guard that
  // the reply must not overwrite. In the payload, 2 is the state, 41 the line and 255 the value,
  // each number little-endian.
  l4_uint8_t msg[12] = {9, 0, 2, 41, 0, 0, 0, 255, 0, 0, 0, 0xC5};
  EXPECT_EQ(qv_sys_ipc_call(irq_state, msg, -1, 9), 0);
  EXPECT_EQ(msg[2] | msg[3] << 8 | msg[4] << 16 | msg[5] << 24, 0) << "irq_state took the report";
  EXPECT_EQ(msg[11], 0xC5);
  std::vector<l4_uint8_t> big(300, 0x11);
  // 250 payload bytes is the most that is accepted and 251 the first length refused. The 0 is the
  // call's own result; irq_state's answer to this malformed report is not looked at.
  EXPECT_EQ(qv_sys_ipc_call(irq_state, big.data(), -1, 250), 0);
  EXPECT_EQ(qv_sys_ipc_call(irq_state, big.data(), -1, 251), -L4_EINVAL);
  l4_cap_idx_t none = 0;
  EXPECT_EQ(qv_sys_cap_get("no_such_service", &none), -L4_ENOENT);
  use_caps(false, "icu");
  // The same 1 as for a refused report, so a caller cannot tell a missing service from a rejected
  // state.
  EXPECT_EQ(set_irq_state(kIrq, 1, 0), 1) << "no irq_state";
  // Without icu nothing is bound.
  use_caps(false, "irq_state");
  EXPECT_EQ(request_irq(kIrq, [](void *) {}, nullptr, 0), nullptr);
}

// Runs f as the driver's code inside command 5 of the session, invoked by
// the given caller.
int in_command(Driver_session *s, TEE_UUID const &caller, std::function<int()> f) {
  // The identity stays in place after the return; the next in_command or SetUp replaces it.
  tee_secure_info.login = 1;
  tee_secure_info.uuid = caller;
  // -100 is returned if the hook never ran, distinct from the 0 and -1 of the mapping calls. The
  // hook itself returns 0, so the command succeeds whatever f gives and f's result is reported
  // apart from it.
  int r = -100;
  rec.on_invoke = [&](Driver_session *) {
    r = f();
    return 0;
  };
  EXPECT_EQ(invoke(s, 5, op_record(0, 0)).result, TEE_SUCCESS);
  // The hook holds references to this call's r and f, so it must be gone before they are.
  rec.on_invoke = nullptr;
  return r;
}

TEST_F(DrvFramework, UserMappingReachesTheClientsPages) {
  void *ctx = nullptr;
  ASSERT_EQ(open(client_uuid(), &ctx).result, TEE_SUCCESS);
  auto *s = static_cast<Driver_session *>(ctx);
  TEE_UUID client = uuid_of(client_uuid());

  // 0x100 bytes 0x10 before the end of the first page: two pages.
  l4_uint32_t at = drv_test::kClientPages + 0x1000 - 0x10;
  void *va = nullptr;
  ASSERT_EQ(in_command(s, client, [&] { return drel_map_user(&va, at, 0x100, 0x02); }), 0);
  ASSERT_NE(va, nullptr);
  // The client's address is 0x10 short of a page end, and the driver's pointer keeps that offset,
  // 0xFF0. 0xFF0 + 0x100 = 0x10F0 passes 0x1000, so two whole pages, 0x2000 bytes, are attached.
  EXPECT_EQ(reinterpret_cast<l4_addr_t>(va) & 0xFFF, 0xFF0u);
  Mapping m = mapping_of(va);
  EXPECT_EQ(m.start, reinterpret_cast<l4_addr_t>(va) & ~0xFFFUL);
  EXPECT_EQ(m.size, 0x2000u);
  EXPECT_EQ(m.perms.substr(0, 2), "rw");
  auto *b = static_cast<volatile l4_uint8_t *>(va);
  for (unsigned i = 0; i < 0x100; ++i) ASSERT_EQ(b[i], drv_test::client_byte(0xFF0 + i)) << i;
  b[0x0] = 0xA1;   // first page
  // Index 0xFF is offset 0xFF0 + 0xFF = 0x10EF of the client's pages, hence the offset peeked at
  // below. Asking the client shows that its own pages changed and not a copy.
  b[0xFF] = 0xB2;  // second page
  EXPECT_EQ(client_peek(0xFF0), 0xA1);
  EXPECT_EQ(client_peek(0x10EF), 0xB2);
  EXPECT_EQ(in_command(s, client, [&] { return drel_unmap_user(va); }), 0);
  // The address may have been reused by something else since, so the check refuses only a mapping
  // with both the old start and the old size.
  EXPECT_EQ(mapping_of(va).size == 0x2000 && mapping_of(va).start == m.start, false) << "detached";

  // Read-only for flags 0x01; the driver itself may map too.
  ASSERT_EQ(in_command(s, zta_uuid, [&] { return drel_map_user(&va, at, 0x10, 0x01); }), 0);
  EXPECT_EQ(mapping_of(va).perms.substr(0, 2), "r-");
  EXPECT_EQ(static_cast<volatile l4_uint8_t *>(va)[0], 0xA1);
  EXPECT_EQ(in_command(s, client, [&] { return drel_unmap_user(va); }), 0);
  TA_CloseSessionEntryPoint(s);
}

TEST_F(DrvFramework, UserMappingRefusals) {
  void *ctx = nullptr;
  ASSERT_EQ(open(client_uuid(), &ctx).result, TEE_SUCCESS);
  auto *s = static_cast<Driver_session *>(ctx);
  TEE_UUID client = uuid_of(client_uuid());
  TEE_UUID other = client;
  // Differs from the client in the last byte only, so a comparison of a part of the UUID would
  // wrongly let it through.
  other.clockSeqAndNode[7] ^= 1;
  TEE_UUID nil = {};
  struct Row {
    char const *what;
    TEE_UUID caller;
    l4_uint32_t address, size;
  } const rows[] = {
      {"another TA invoked the command", other, drv_test::kClientPages, 0x10},
      {"the normal world invoked the command", nil, drv_test::kClientPages, 0x10},
      {"a range that wraps past 2^32", client, 0xFFFFF000, 0x2000},
      {"the last bytes below 2^32 and one past", client, 0xFFFFFFF0, 0x11},
      {"nothing to map", client, drv_test::kClientPages, 0},
  };
  for (Row const &r : rows) {
    SCOPED_TRACE(r.what);
    void *va = reinterpret_cast<void *>(0x77);
    EXPECT_EQ(in_command(s, r.caller, [&] { return drel_map_user(&va, r.address, r.size, 0); }), -1);
    // A refusal must not touch the caller's pointer, so a driver that ignores the result does not
    // pick up a half-made address.
    EXPECT_EQ(va, reinterpret_cast<void *>(0x77));
  }
  TA_CloseSessionEntryPoint(s);
  // After the close there is no session to map for.
  void *va = nullptr;
  EXPECT_EQ(drel_map_user(&va, drv_test::kClientPages, 0x10, 0), -1);
  EXPECT_EQ(drel_unmap_user(va), -1);
}

TEST_F(DrvFramework, RegionMappingTranslatesTheFlags) {
  auto *phys = static_cast<l4_uint8_t *>(L4Re::Host::phys_mem_map(kSecure, 0x2000));
  ASSERT_NE(phys, nullptr);
  // Written through the test's own view at offset 0x1000. Each row maps kSecure + 0x1000, so the
  // same byte has to appear at offset 0 of the new mapping.
  phys[0x1000] = 0x6B;
  struct Row {
    l4_uint32_t flags;
    char const *perms;
    bool executable_logged;
  } const rows[] = {
      {0x05, "r-", true},   // 0x04: cached, read-only
      {0x0A, "rw", false},  // 0x81: writable, secure I/O
      {0x82, "rw", false},
      {0x00, "r-", false},
  };
  for (Row const &r : rows) {
    SCOPED_TRACE(text("flags 0x%x", r.flags));
    void *va = nullptr;
    std::string out = printed([&] { EXPECT_EQ(drel_mmap_region(kSecure + 0x1000, &va, 0x1000, r.flags), 0); });
    EXPECT_EQ(out.find("DREL_MAP_EXECUTABLE not supported") != std::string::npos, r.executable_logged);
    ASSERT_NE(va, nullptr);
    EXPECT_EQ(static_cast<volatile l4_uint8_t *>(va)[0], 0x6B);
    // Both rows with bit 0x02 are writable and the two without it are read-only.
    EXPECT_EQ(mapping_of(va).perms.substr(0, 2), r.perms);
    EXPECT_EQ(drel_unmmap_region(va, 0x1000), 0);
    // The second unmap of the same range must fail, which shows that the first one really removed
    // it.
    EXPECT_EQ(drel_unmmap_region(va, 0x1000), -1);
  }
  void *va = reinterpret_cast<void *>(0x77);
  EXPECT_EQ(drel_mmap_region(0x50000000, &va, 0x1000, 0x02), -1) << "not registered";
  EXPECT_EQ(va, reinterpret_cast<void *>(0x77));
  L4Re::Host::phys_mem_unmap(phys, 0x2000);
}

TEST_F(DrvFramework, LoggingVersionsReportEachCall) {
  drel_set_mem_op_debug_mode();
  void *p = nullptr;
  std::string out = printed([&] { p = drel_malloc(16); });
  char want[80];
  snprintf(want, sizeof(want), "[KELD_MALLOC] buf-- 0x%x -- size -- 16 --",
           unsigned(reinterpret_cast<l4_addr_t>(p)));
  // Counts the shared prefix, so any second report for a single malloc would be noticed, whatever
  // its kind.
  EXPECT_EQ(count(out, "KELD_"), 1u) << out;
  EXPECT_NE(out.find(want), std::string::npos) << out;
  void *none = nullptr;
  EXPECT_EQ(printed([&] { none = drel_realloc(nullptr, 0); }).find("KELD"), std::string::npos);
  // A realloc of nothing to size 0 may return a null pointer or a block; free accepts both.
  free(none);
  out = printed([&] { p = drel_realloc(p, 32); });
  // A resize is reported as one free and one malloc, so a reader who pairs the log lines still
  // comes out even.
  EXPECT_EQ(count(out, "[KELD_FREE]"), 1u);
  EXPECT_EQ(count(out, "[KELD_MALLOC]"), 1u);
  out = printed([&] { drel_free(p); });
  EXPECT_EQ(count(out, "[KELD_FREE]"), 1u);

  drel_set_mmap_region_debug_mode();
  void *va = nullptr;
  out = printed([&] { EXPECT_EQ(drel_mmap_region(kSecure, &va, 0x1000, 0x02), 0); });
  EXPECT_NE(out.find("[KELD_REGION_MAP_START] pa--0x10000000--size--0x1000--flags--0x2--"),
            std::string::npos) << out;
  EXPECT_NE(out.find("[KELD_REGION_MAP_END] va--0x"), std::string::npos);
  out = printed([&] { EXPECT_EQ(drel_unmmap_region(va, 0x1000), 0); });
  EXPECT_NE(out.find("[KELD_REGION_UNMAP_START]"), std::string::npos);
  EXPECT_NE(out.find("[KELD_REGION_UNMAP_END]"), std::string::npos);

  drel_set_map_user_debug_mode();
  // The map is refused, yet the start line is expected: it is printed for the attempt and does not
  // depend on the outcome.
  out = printed([&] { EXPECT_EQ(drel_map_user(&va, 0x1000, 0x10, 0), -1); });
  EXPECT_NE(out.find("[KELD_USER_MAP_START] from --0x1000-- size --0x10-- flags--0x0--"),
            std::string::npos) << out;
}

TEST_F(DrvFramework, ClocksAndCounters) {
  EXPECT_EQ(drel_drv_get_cntfrq(), 1000u);
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // A frequency of 1000 means that the counter is in milliseconds. Both brackets round down as the
  // counter does, so a reading within the same millisecond still satisfies them.
  l4_uint64_t before = ts.tv_sec * 1000ull + ts.tv_nsec / 1000000;
  l4_uint64_t c = drel_drv_get_cntvct();
  clock_gettime(CLOCK_MONOTONIC, &ts);
  l4_uint64_t after = ts.tv_sec * 1000ull + ts.tv_nsec / 1000000;
  EXPECT_GE(c, before);
  EXPECT_LE(c, after);

  l4_uint64_t us0 = l4_kip_clock(l4re_kip());
  drel_time t;
  EXPECT_EQ(drel_get_system_time(&t), &t);
  l4_uint64_t us1 = l4_kip_clock(l4re_kip());
  // The result holds whole milliseconds, so the lower bound is rounded down too. With us0 =
  // 5001700 the call may answer 5 s and 1 ms, or 5001000, which the unrounded bound would reject.
  EXPECT_GE(t.seconds * 1000000ull + t.millis * 1000ull, us0 - us0 % 1000);
  EXPECT_LE(t.seconds * 1000000ull + t.millis * 1000ull, us1);
  EXPECT_LT(t.millis, 1000u);
}

TEST_F(DrvFramework, PassThroughCalls) {
  // Exactly n bytes, past a NUL.
  char dst[6] = "zzzzz";
  // The C library's strncpy would stop at the NUL and pad with zeros; here "cd" after it has to
  // arrive, so this call is a plain copy of n bytes.
  EXPECT_EQ(drel_strncpy(dst, "ab\0cd", 5), dst);
  EXPECT_EQ(memcmp(dst, "ab\0cd", 5), 0);
  EXPECT_EQ(drel_strlen("abc"), 3u);

  l4_addr_t s0 = 0, e0 = 0;
  // The counts belong to the process and may already include other tests' operations, so the
  // checks compare with these starting values instead of fixed numbers.
  unsigned long cleans = l4host_cache_op_count(L4_MEM_OP_CACHE_CLEAN_DATA, nullptr, nullptr);
  unsigned long flushes = l4host_cache_op_count(L4_MEM_OP_CACHE_FLUSH_DATA, nullptr, nullptr);
  drel_clean_dcache_all();
  drel_clean_invalidate_dcache_all();
  EXPECT_EQ(l4host_cache_op_count(L4_MEM_OP_CACHE_CLEAN_DATA, nullptr, nullptr), cleans) << "no effect";
  drel_clean_dcache_range(0x40000, 0x300);
  EXPECT_EQ(l4host_cache_op_count(L4_MEM_OP_CACHE_CLEAN_DATA, &s0, &e0), cleans + 1);
  EXPECT_EQ(s0, 0x40000u);
  // The recorded end is exclusive: 0x40000 + 0x300.
  EXPECT_EQ(e0, 0x40300u);
  drel_clean_invalidate_dcache_range(0x50000, 0x10);
  EXPECT_EQ(l4host_cache_op_count(L4_MEM_OP_CACHE_FLUSH_DATA, &s0, &e0), flushes + 1);
  EXPECT_EQ(e0, 0x50010u);

  // A function no monitor knows: its status comes back unchanged.
  qv_sys_smc_regs regs = {{0x8200FF01, 1, 2, 3, 4, 5, 6, 7}};
  // The 0 says that the call was made; the monitor's answer is in r[0], where 0xFFFFFFFF is the
  // calling convention's reply for an unknown function.
  EXPECT_EQ(drel_smc_call(&regs), 0);
  EXPECT_EQ(regs.r[0], 0xFFFFFFFFu);

  // Contiguous memory: registered physical memory, reached through its address.
  void *va = nullptr;
  l4_uint64_t pa = 0;
  ASSERT_EQ(drel_continuous_mem_alloc(0x1800, &va, &pa), 0);
  EXPECT_TRUE(l4_is_valid_cap(phys_mem_cap));
  L4Re::Host::Phys_range range;
  ASSERT_TRUE(L4Re::Host::phys_mem_find(pa, 0x1800, &range));
  EXPECT_EQ(range.world, World::Secure);
  // The last byte of 0x1800 lies in the second page, so finding it at pa + 0x17FF shows that the
  // pages are physically consecutive and not just the first one right.
  static_cast<l4_uint8_t *>(va)[0x17FF] = 0x3C;
  auto *phys = static_cast<l4_uint8_t *>(L4Re::Host::phys_mem_map(pa, 0x2000));
  ASSERT_NE(phys, nullptr);
  EXPECT_EQ(phys[0x17FF], 0x3C);
  L4Re::Host::phys_mem_unmap(phys, 0x2000);
  EXPECT_EQ(drel_continuous_mem_free(va), 0);
  EXPECT_NE(drel_continuous_mem_free(va), 0) << "freed once";

  EXPECT_EQ(keld_boot_level(), 0);
  l4host_set_boot_flags(flags_ | TEE_BOOT_FLAGS_DEBUG);
  EXPECT_EQ(keld_boot_level(), 1);
}

TEST_F(DrvFramework, PrintfPrintsWholeLinesOrEncryptedOnes) {
  std::string long_line(2000, 'x');
  int n = 0;
  std::string out = printed([&] { n = drel_printf_va("%s\n", long_line.c_str()); });
  EXPECT_EQ(n, 2001);
  EXPECT_EQ(out, long_line + "\n");

  l4host_set_boot_flags(flags_ | TEE_BOOT_FLAGS_LOG_ENC);
  out = printed([&] { n = drel_printf_va("value %s end\n", "plainvalue"); });
  EXPECT_EQ(out.find("plainvalue"), std::string::npos) << out;
  // Only the inserted argument is encrypted; the literal text around it stays readable, so "value
  // " still begins the line.
  EXPECT_EQ(out.compare(0, 6, "value "), 0) << out;
  EXPECT_EQ(n, int(out.size()));
  // Literal text stays as it is, up to one 512-byte line.
  std::string long_format = long_line + "%d\n";
  out = printed([&] { n = drel_printf_va(long_format.c_str(), 5); });
  // One 512-byte line holds 511 characters and the terminating NUL, so the number and the newline
  // at the end of the format are cut off.
  EXPECT_EQ(out, long_line.substr(0, 511)) << "one 512-byte line";
  EXPECT_EQ(n, 511);
  __quiloft_disable_log_enc_flag = 1;
  out = printed([&] { drel_printf_va("value %s end\n", "plainvalue"); });
  // Reset by hand because TearDown does not restore this flag. While it is 1 it overrides the boot
  // flag, and log output stays in plain text for the tests that follow.
  __quiloft_disable_log_enc_flag = 0;
  EXPECT_EQ(out, "value plainvalue end\n");
}

TEST_F(DrvFramework, NotifyWithoutTheFileServiceFails) {
  std::string out = printed([] { EXPECT_EQ(drel_notify_ree(), -1); });
  EXPECT_NE(out.find("failed to open file '/sys/bus/platform/devices/qvos/notify_ree_dci_handler'"),
            std::string::npos) << out;
}

// A driver task tells the normal world's control-buffer handler its
// driver identifier, in hexadecimal, through the normal world's file agent.
// The handler's node must exist: the notification never creates it.
TEST(DrvNotify, WritesTheDriverIdIntoTheNormalWorldsHandler) {
  constexpr uint64_t kFilePage = 0x32000000, kFilePageSize = 0x100000;
  ASSERT_TRUE(nw_test::add_normal_world_memory(kFilePage, kFilePageSize));
#ifdef DRV_TEST_EMULATOR
  nw_test::use_emulator(DRV_TEST_EMULATOR);
#endif
  struct Case {
    char const *what;
    bool node;
    int status;
    char const *written;
  } const cases[] = {
      {"the handler's node exists", true, 0, "1a"},
      {"the normal world has no such node", false, 1, nullptr},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    char dir[] = "/tmp/drv_notify_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string root = dir;
    std::string folder = root + "/sys/bus/platform/devices/qvos";
    std::string node = folder + "/notify_ree_dci_handler";
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    // Opening for output creates an empty node. The other case leaves only the folder, so a
    // notification that opened the file with a create option would be caught.
    if (c.node) std::ofstream(node).close();
    nw_test::Standin_world w;
    w.normal_world = DRV_TEST_NORMAL_WORLD;
    w.tz_sem = DRV_TEST_SEM;
    w.memory_client = DRV_TEST_MEMORY_CLIENT;
    // The agent's file paths are taken below this directory, so the handler's /sys path leads to
    // the node made above and not to the machine's own.
    w.root = root;
    w.page_pa = kFilePage;
    w.page_size = kFilePageSize;
    // Started without arguments, the peer sends the notification; the interrupt test starts the
    // same program with "irq" to have it bind a line.
    std::string cfg = w.config() + "task peer " DRV_TEST_NOTIFY_PEER "\n" + w.client_caps("peer");
    std::string err;
    EXPECT_EQ(nw_test::run_peer(cfg, w.services(), &err), c.status);
    EXPECT_EQ(err, "");
    std::ifstream in(node);
    if (c.written) {
      // Compares the whole content, so a trailing newline, a 0x prefix or a decimal 26 would all
      // fail.
      std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(got, c.written);
    } else {
      EXPECT_FALSE(in.good()) << "the notification created the node";
    }
    ASSERT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
  }
}

}  // namespace
