// Starting tasks the way the TA loader does: the name a task sees as
// argv[0], standard objects in its slots, repeated names, its end reported
// to its parent gate, its kernel info page, its auxiliary block and
// start-up stack, a start from a dataspace and an exec that keeps the
// capability table. Every task is a real process (under qemu-arm in the
// armhf tree).
#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <l4/host/task_process.h>
#include <l4/re/c/mem_alloc.h>
#include <l4/re/c/rm.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/re/l4aux.h>
#include <l4/sys/factory.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kip.h>
#include <l4/sys/task.h>
#include <poll.h>
#include <pthread-l4.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using L4Re::Host::Task_process;

std::string const kPeer = L4RE_TASK_PEER;
char const kTaName[] = "ta_ns/0102030405060708090a0b0c0d0e0f10";

void use_emulator() {
#ifdef L4RE_TEST_EMULATOR
  setenv("L4RE_EXEC_WRAPPER", L4RE_TEST_EMULATOR, 1);
#endif
}

l4_cap_idx_t new_slot() {
  l4_cap_idx_t c = l4re_util_cap_alloc();
  EXPECT_FALSE(l4_is_invalid_cap(c));
  return c;
}

// A parent gate served by the test's thread, as the loader's App_task is.
class Parent_gate {
 public:
  Parent_gate() : cap_(new_slot()) {
    EXPECT_EQ(l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, cap_, pthread_getl4cap(pthread_self()), 0x40)), 0);
  }
  ~Parent_gate() { l4re_util_cap_free_um(cap_); }
  l4_cap_idx_t cap() const { return cap_; }

  // The next exit signal's value, or nothing within about 16 s.
  std::optional<l4_uint32_t> exit_value(bool wait_long = true) {
    l4_umword_t label = 0;
    l4_timeout_s rcv = wait_long ? l4_timeout_rel(1000, 14) : l4_timeout_rel(500, 10);
    l4_msgtag_t t = l4_ipc_wait(l4_utcb(), &label, l4_timeout(L4_IPC_TIMEOUT_0, rcv));
    if (t.has_error()) return std::nullopt;
    l4_umword_t const *mr = l4_utcb_mr()->mr;
    EXPECT_EQ(t.label(), 0x4002);
    EXPECT_EQ(label & ~3UL, 0x40UL);
    EXPECT_GE(t.words(), 3u);
    EXPECT_EQ(mr[0], 0u);
    EXPECT_EQ(mr[1], 0u);
    return l4_uint32_t(mr[2]);
  }

 private:
  l4_cap_idx_t cap_;
};

// Reaps the task; one that is still there after 20 s is killed first.
int finish(Task_process &t, Task_process::Exit *how = nullptr) {
  int r = t.wait(20000, how);
  if (r != -ETIMEDOUT) return r;
  t.kill(SIGKILL);
  t.wait(-1, how);
  return r;
}

// Starts the peer with a parent gate and returns the whole exit value.
std::optional<l4_uint32_t> run_peer(Task_process &t, Parent_gate &parent, std::vector<std::string> const &args) {
  use_emulator();
  EXPECT_EQ(t.map_cap(parent.cap(), 10, L4_CAP_FPAGE_RWS), 0);
  EXPECT_EQ(t.start(kPeer, args), 0);
  auto v = parent.exit_value();
  EXPECT_EQ(finish(t), 0);
  return v;
}

TEST(TaskStart, TaskSeesTheNameItWasGivenAsArgv0) {
  Parent_gate parent;
  Task_process t;
  EXPECT_EQ(run_peer(t, parent, {kTaName, "argv0", kTaName}), 0u);
}

TEST(TaskStart, EndWithoutExitValueReachesTheParentGate) {
  struct {
    char const *what;
    std::vector<std::string> args;
    int kill_with;
    l4_uint32_t want;
  } const cases[] = {
      {"killed", {"t", "hang"}, SIGKILL, 0x80000000u | SIGKILL},
      {"terminated", {"t", "hang"}, SIGTERM, 0x80000000u | SIGTERM},
      {"_exit without a value", {"t", "raw", "3"}, 0, 0x80000300u},
      {"exit with a value is reported once, by the task", {"t", "exec", "/nonexistent", "x"}, 0, 0xE00u + ENOENT},
  };
  use_emulator();
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    Parent_gate parent;
    Task_process t;
    ASSERT_EQ(t.map_cap(parent.cap(), 10, L4_CAP_FPAGE_RWS), 0);
    ASSERT_EQ(t.start(kPeer, c.args), 0);
    if (c.kill_with) {
      ASSERT_EQ(t.kill(c.kill_with), 0);
    }
    EXPECT_EQ(parent.exit_value(), c.want);
    Task_process::Exit how;
    ASSERT_EQ(finish(t, &how), 0);
    EXPECT_EQ(parent.exit_value(false), std::nullopt) << "a second report";
  }
}

// The starter watches every task's end, and relays every task's log, on
// one thread each, never on threads of each task (an emulator keeps what
// each thread it ran used): ten live tasks with a parent gate and a log
// add at most those two threads, and each end is still reported.
TEST(TaskStart, LiveTasksCostTheStarterNoThreadEach) {
  use_emulator();
  auto threads = [] {
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
      while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
      closedir(d);
    }
    return n;
  };
  l4_cap_idx_t log = new_slot();
  ASSERT_EQ(l4_error(l4re_ma_create_log(L4RE_MEM_ALLOC_CAP, log, "many", "B")), 0);
  Parent_gate parent;
  constexpr int kTasks = 10;
  std::vector<std::unique_ptr<Task_process>> tasks;
  int before = threads();
  for (int i = 0; i < kTasks; ++i) {
    tasks.push_back(std::make_unique<Task_process>());
    ASSERT_EQ(tasks.back()->map_cap(parent.cap(), 10, L4_CAP_FPAGE_RWS), 0);
    ASSERT_EQ(tasks.back()->map_cap(log, 9, L4_CAP_FPAGE_RWS), 0);
    ASSERT_EQ(tasks.back()->start(kPeer, {"t", "hang"}), 0);
  }
  EXPECT_LE(threads() - before, 2) << "threads of the starter for each task";
  for (auto &t : tasks) ASSERT_EQ(t->kill(SIGKILL), 0);
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(parent.exit_value(), 0x80000000u | SIGKILL) << i;
  for (auto &t : tasks) EXPECT_EQ(finish(*t), 0);
  l4re_util_cap_free_um(log);
}

// The holder query: a gate this task made has a child while a started task
// holds it, and none once that task has ended.
TEST(TaskStart, AGateHasAChildWhileAnotherLiveTaskHoldsIt) {
  use_emulator();
  auto has_child = [](l4_cap_idx_t c) { return l4_msgtag_label(l4_task_cap_has_child(L4RE_THIS_TASK_CAP, c)); };
  l4_cap_idx_t g = l4re_util_cap_alloc();
  ASSERT_EQ(l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, g, L4_INVALID_CAP, 0)), 0);
  EXPECT_EQ(has_child(g), 0) << "held by this task alone";
  EXPECT_EQ(has_child(L4_INVALID_CAP), 0);
  {
    Parent_gate parent;
    Task_process t;
    ASSERT_EQ(t.map_cap(parent.cap(), 10, L4_CAP_FPAGE_RWS), 0);
    ASSERT_EQ(t.add_named_cap("held", g, L4_CAP_FPAGE_RWS), 0);
    ASSERT_EQ(t.start(kPeer, {"t", "hang"}), 0);
    EXPECT_EQ(has_child(g), 1);
    EXPECT_EQ(has_child(parent.cap()), 1);
    ASSERT_EQ(t.kill(SIGKILL), 0);
    EXPECT_EQ(parent.exit_value(), 0x80000000u | SIGKILL);
    ASSERT_EQ(finish(t), 0);
  }
  EXPECT_EQ(has_child(g), 0) << "its holder ended";
  l4re_util_cap_free_um(g);
}

// Runs the peer with the task's output going to a pipe; returns its lines.
std::vector<std::string> captured_lines(int fd) {
  std::vector<std::string> lines;
  std::string all;
  char buf[512];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    all.append(buf, size_t(n));
  }
  std::istringstream in(all);
  std::string l;
  while (std::getline(in, l)) lines.push_back(l);
  return lines;
}

TEST(TaskStart, StandardObjectsFromTheMemoryAllocatorServeTheTask) {
  l4_cap_idx_t rm = new_slot(), log = new_slot(), sched = new_slot();
  ASSERT_EQ(l4_error(l4re_ma_create_rm(L4RE_MEM_ALLOC_CAP, rm)), 0);
  ASSERT_EQ(l4_error(l4re_ma_create_log(L4RE_MEM_ALLOC_CAP, log, "ta_tag_16_chars_", "B")), 0);
  ASSERT_EQ(l4_error(l4re_ma_create_scheduler(L4RE_MEM_ALLOC_CAP, sched, 0xA0, 0x90)), 0);

  Parent_gate parent;
  Task_process t;
  struct {
    l4_cap_idx_t cap;
    unsigned long slot;
  } const standard[] = {{L4RE_FACTORY_CAP, 2}, {rm, 5},  {L4RE_MEM_ALLOC_CAP, 7},
                        {log, 9},              {L4RE_KIP_CAP, 11}, {sched, 12}};
  for (auto const &s : standard) ASSERT_EQ(t.map_cap(s.cap, s.slot, L4_CAP_FPAGE_RWS), 0) << s.slot;
  EXPECT_EQ(t.map_cap(L4RE_FACTORY_CAP, 2, L4_CAP_FPAGE_RWS), -L4_EEXIST);

  // The relay writes to the standard output the starter had at start.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  dup2(pipe_fds[1], STDOUT_FILENO);
  auto v = run_peer(t, parent, {kTaName, "objects"});
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(pipe_fds[1]);
  EXPECT_EQ(v, 0xC0DEu);
  auto lines = captured_lines(pipe_fds[0]);
  close(pipe_fds[0]);
  // The last line, which ends without a newline, is written at the task's
  // end.
  EXPECT_EQ(lines, (std::vector<std::string>{"ta_tag_16_chars_ | through the log", "ta_tag_16_chars_ | printed",
                                              "ta_tag_16_chars_ | last words"}));
  for (l4_cap_idx_t c : {rm, log, sched}) l4re_util_cap_free_um(c);
}

TEST(TaskStart, RepeatedNameIsReadBackFromTheTasksOwnTable) {
  l4_cap_idx_t vfs = new_slot(), rom = new_slot();
  ASSERT_EQ(l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, vfs, L4_INVALID_CAP, 0)), 0);
  ASSERT_EQ(l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, rom, L4_INVALID_CAP, 0)), 0);
  Parent_gate parent;
  Task_process t;
  ASSERT_EQ(t.add_named_cap("TZ_vfs", vfs, L4_CAP_FPAGE_RWS), 0);
  ASSERT_EQ(t.add_named_cap("rom", rom, L4_CAP_FPAGE_RWS), 0);
  ASSERT_EQ(t.add_named_cap("TZ_vfs", vfs, L4_CAP_FPAGE_RWS), 0);
  EXPECT_EQ(run_peer(t, parent, {kTaName, "names", "TZ_vfs"}), (14u << 8) | 16u);
  l4re_util_cap_free_um(vfs);
  l4re_util_cap_free_um(rom);
}

l4_uint64_t monotonic_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return l4_uint64_t(ts.tv_sec) * 1000000u + l4_uint64_t(ts.tv_nsec) / 1000u;
}

// A task started to end with its starter (as the TA loader starts TAs)
// does not outlive it: once the starter is killed, the task ends too; its
// pidfd says so.
TEST(TaskStart, ATaskEndsWhenItsStarterIsKilled) {
  use_emulator();
  char dir[] = "/tmp/l4re_starter_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string fifo = std::string(dir) + "/pid";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Task_process starter;
  ASSERT_EQ(starter.start(kPeer, {"starter", "starter", kPeer, fifo}), 0);
  std::string text;
  std::ifstream(fifo) >> text;  // blocks until the starter writes it
  pid_t task = pid_t(atoi(text.c_str()));
  ASSERT_GT(task, 1) << text;
  int ended = int(syscall(SYS_pidfd_open, task, 0));
  ASSERT_GE(ended, 0);
  ASSERT_EQ(starter.kill(SIGKILL), 0);
  ASSERT_EQ(finish(starter), 0);
  // A generous bound: the end comes with the starter's.
  pollfd p{ended, POLLIN, 0};
  int r = poll(&p, 1, 20000);
  if (r != 1) syscall(SYS_pidfd_send_signal, ended, SIGKILL, nullptr, 0);
  EXPECT_EQ(r, 1) << "the task outlived its starter";
  close(ended);
  unlink(fifo.c_str());
  rmdir(dir);
}

TEST(Kip, ClockMovesWithTheMonotonicClock) {
  l4_uint64_t prev = 0;
  for (int i = 0; i < 3; ++i) {
    l4_uint64_t before = monotonic_us();
    l4_kernel_info_t *k = l4re_kip();
    l4_uint64_t raw;
    std::memcpy(&raw, reinterpret_cast<char const *>(k) + 0xA0, sizeof(raw));
    l4_uint64_t after = monotonic_us();
    EXPECT_LE(before, raw);
    EXPECT_LE(raw, after);
    EXPECT_GE(raw, prev);
    prev = raw;
    l4_ipc_sleep(l4_timeout(L4_IPC_TIMEOUT_NEVER, l4_timeout_rel(2, 10)));  // about 2 ms
  }
  Parent_gate parent;
  Task_process t;
  EXPECT_EQ(run_peer(t, parent, {"t", "kipclock"}), 0u) << "in a started task";
}

TEST(Kip, PageIsADataspaceInSlot11) {
  EXPECT_EQ(l4re_ds_size(L4RE_KIP_CAP), 4096);
  l4host_set_kip_policy(0x40C0);
  void *p = nullptr;
  ASSERT_EQ(l4re_rm_attach(&p, 4096, L4RE_RM_SEARCH_ADDR | L4RE_RM_READ_ONLY, L4RE_KIP_CAP, 0, 12), 0);
  l4_uint32_t policy;
  std::memcpy(&policy, static_cast<char *>(p) + 0x13C, sizeof(policy));
  EXPECT_EQ(policy, 0x40C0u);
  EXPECT_EQ(l4re_rm_detach(p), 0);
  l4host_set_kip_policy(0);
}

TEST(Kip, PolicyWordSetByTheTestIsReadByAStartedTask) {
  struct {
    char const *what;
    bool share_page;
    char const *setting;
    l4_uint32_t want;
  } const cases[] = {
      {"inherited", false, nullptr, 0x40C0},
      {"own setting", false, "0x80", 0x80},
      {"starter's page in slot 11", true, nullptr, 0x40C0},
  };
  l4host_set_kip_policy(0x40C0);
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    Parent_gate parent;
    Task_process t;
    if (c.share_page) {
      ASSERT_EQ(t.map_cap(L4RE_KIP_CAP, 11, L4_CAP_FPAGE_R), 0);
    }
    if (c.setting) t.set_setting("L4RE_KIP_POLICY", c.setting);
    EXPECT_EQ(run_peer(t, parent, {"t", "policy"}), c.want);
  }
  l4host_set_kip_policy(0);
}

TEST(Aux, BlockFromTheStarterOrNoneOnRequest) {
  {
    Parent_gate parent;
    Task_process t;
    EXPECT_EQ(run_peer(t, parent, {kTaName, "aux"}), l4_uint32_t(L4RE_KIP_CAP));
  }
  {
    Parent_gate parent;
    Task_process t;
    t.omit_aux();
    EXPECT_EQ(run_peer(t, parent, {kTaName, "aux"}), 0xA0u) << "l4re_aux not found stays reachable";
  }
}

// A start-up stack as the ELF loader writes it (words of the task's width),
// in a dataspace the task gets at stack_top - size through its region map.
// The auxiliary vector ends at type 0, or (unterminated) runs on to the top
// of the stack, where the task's walk has to stop.
TEST(Aux, StartUpStackReachesTheTask) {
  constexpr l4_addr_t kStackTop = 0x70010000, kStackSize = 0x8000;
  struct {
    char const *what;
    bool aux_entry;
    bool terminated;
    l4_uint32_t want;
  } const cases[] = {
      {"block named by entry 0xF0", true, true, 0},
      {"no entry 0xF0", false, true, 3},
      {"vector running to the stack's top", false, false, 3},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    l4_cap_idx_t ds = new_slot(), rm = new_slot();
    ASSERT_EQ(l4re_ma_alloc(kStackSize, ds, 0), 0);
    ASSERT_EQ(l4_error(l4re_ma_create_rm(L4RE_MEM_ALLOC_CAP, rm)), 0);
    char *local = nullptr;
    ASSERT_EQ(l4re_rm_attach(reinterpret_cast<void **>(&local), kStackSize, L4RE_RM_SEARCH_ADDR, ds, 0, 12), 0);
    auto target = [&](char *p) { return l4_umword_t(kStackTop - kStackSize + l4_addr_t(p - local)); };
    char *sp = local + kStackSize;
    sp -= 121;  // the 120-byte name buffer and its zero
    std::memset(sp, 0, 121);
    std::memcpy(sp, kTaName, sizeof(kTaName));
    l4_umword_t name = target(sp);
    sp = reinterpret_cast<char *>(reinterpret_cast<l4_addr_t>(sp) & ~7UL);
    l4_umword_t aux_block[4] = {name, L4RE_KIP_CAP, 0, 0x5A};
    sp -= sizeof(aux_block);
    std::memcpy(sp, aux_block, sizeof(aux_block));
    l4_umword_t aux_at = target(sp);
    std::vector<l4_umword_t> tail = {1, name, 0, 0, 6, 0x1000};
    if (c.aux_entry) tail.insert(tail.end(), {L4RE_AUXV_AUX, aux_at});
    if (c.terminated) {
      tail.insert(tail.end(), {0, 0});
      sp -= tail.size() * sizeof(l4_umword_t);
      sp = reinterpret_cast<char *>(reinterpret_cast<l4_addr_t>(sp) & ~7UL);
    } else {
      // Pairs of a type no one knows from there up to the very top.
      tail.resize(64, 0x77);
      sp = local + kStackSize - tail.size() * sizeof(l4_umword_t);
    }
    std::memcpy(sp, tail.data(), tail.size() * sizeof(l4_umword_t));

    l4_addr_t at = kStackTop - kStackSize;
    void *where = reinterpret_cast<void *>(at);
    ASSERT_EQ(l4re_rm_attach_in(rm, &where, kStackSize, 0, ds, 0, 12), 0);
    EXPECT_EQ(where, reinterpret_cast<void *>(at));
    Parent_gate parent;
    Task_process t;
    ASSERT_EQ(t.map_cap(rm, 5, L4_CAP_FPAGE_RWS), 0);
    t.set_stack(kStackTop, kStackSize);
    t.set_stack_pointer(target(sp));
    t.omit_aux();  // only the stack can name a block
    EXPECT_EQ(run_peer(t, parent, {kTaName, "layout"}), c.want);
    l4re_rm_detach(local);
    l4re_util_cap_free_um(ds);
    l4re_util_cap_free_um(rm);
  }
}

TEST(TaskStart, ProgramFromADataspace) {
  std::ifstream f(kPeer, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(image.empty());
  l4_cap_idx_t ds = new_slot();
  ASSERT_EQ(l4re_ma_alloc(image.size(), ds, 0), 0);
  void *p = nullptr;
  ASSERT_EQ(l4re_rm_attach(&p, 0, L4RE_RM_SEARCH_ADDR, ds, 0, 12), 0);
  std::memcpy(p, image.data(), image.size());
  l4re_rm_detach(p);

  use_emulator();
  Parent_gate parent;
  Task_process t;
  ASSERT_EQ(t.map_cap(parent.cap(), 10, L4_CAP_FPAGE_RWS), 0);
  ASSERT_EQ(t.start_dataspace(ds, {kTaName, "argv0", kTaName}), 0);
  EXPECT_EQ(parent.exit_value(), 0u);
  EXPECT_EQ(finish(t), 0);
  Task_process none;
  EXPECT_EQ(none.start_dataspace(L4RE_FACTORY_CAP, {"x"}), -EINVAL);
  EXPECT_EQ(none.start_dataspace(ds, {}), -EINVAL);
  l4re_util_cap_free_um(ds);
}

TEST(TaskStart, ExecKeepsTheCapabilityTableAndTheExitReport) {
  l4_cap_idx_t vfs = new_slot();
  ASSERT_EQ(l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, vfs, L4_INVALID_CAP, 0)), 0);
  {
    Parent_gate parent;
    Task_process t;
    ASSERT_EQ(t.add_named_cap("TZ_vfs", vfs, L4_CAP_FPAGE_RWS), 0);
    ASSERT_EQ(t.add_named_cap("TZ_vfs", vfs, L4_CAP_FPAGE_RWS), 0);
    EXPECT_EQ(run_peer(t, parent, {"runtime", "exec", kPeer, kTaName, "names", "TZ_vfs"}), (14u << 8) | 15u);
  }
  {
    // The new program inherits the note: its kill is reported once.
    Parent_gate parent;
    Task_process t;
    use_emulator();
    ASSERT_EQ(t.map_cap(parent.cap(), 10, L4_CAP_FPAGE_RWS), 0);
    ASSERT_EQ(t.start(kPeer, {"runtime", "exec", kPeer, kTaName, "raw", "5"}), 0);
    EXPECT_EQ(parent.exit_value(), 0x80000500u);
    EXPECT_EQ(finish(t), 0);
  }
  l4re_util_cap_free_um(vfs);
}

}  // namespace
