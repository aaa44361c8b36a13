// Launching TAs: a real loader task (zta_launch_peer) with a real rom
// service and TZ_sem launches a TA. The start is recorded in every tree and
// checked against readelf and an independent stack reader (Python struct);
// in the armhf tree the TA is also started for real under qemu-arm.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <l4/host/task_process.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/factory.h>
#include <l4/sys/ipc.h>
#include <l4/sys/ipc_gate.h>
#include <l4/sys/task.h>
#include <pthread-l4.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using L4Re::Host::Task_process;

char const kUuid0f80[] = "0102030405060708090a0b0c0d0e0f80";

void use_emulator() {
#ifdef ZTA_LAUNCH_EMULATOR
  setenv("L4RE_EXEC_WRAPPER", ZTA_LAUNCH_EMULATOR, 1);
#endif
}

l4_cap_idx_t new_gate() {
  l4_cap_idx_t g = l4re_util_cap_alloc();
  if (l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, g, L4_INVALID_CAP, 0)) != 0) return L4_INVALID_CAP;
  return g;
}

void keep_client_rights(l4_cap_idx_t g) {
  l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(g, 0, L4_CAP_FPAGE_D), L4_FP_ALL_SPACES);
}

std::vector<std::string> lines_of(std::string const &cmd) {
  std::vector<std::string> out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[1024];
  while (fgets(buf, sizeof(buf), p)) {
    std::string l(buf);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    out.push_back(l);
  }
  pclose(p);
  return out;
}

std::vector<std::string> file_lines(std::string const &path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

bool has_line(std::vector<std::string> const &lines, std::string const &want) {
  for (auto const &l : lines)
    if (l == want) return true;
  return false;
}

// The loader's environment: the boot modules (the product's and the
// tests') and TZ_sem, served by real tasks.
class ZtaLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    use_emulator();
    // The task runtime names its interpreter "rom/libld-l4.so", which the
    // emulator opens from the working folder: the one that holds rom/.
    std::string rom = ZTA_LAUNCH_ROM_DIR;
    ASSERT_EQ(chdir((rom + "/..").c_str()), 0);
    rom_gate_ = new_gate();
    sem_gate_ = new_gate();
    ASSERT_FALSE(l4_is_invalid_cap(rom_gate_));
    ASSERT_FALSE(l4_is_invalid_cap(sem_gate_));
    ASSERT_EQ(rom_.add_named_cap("rom", rom_gate_, L4_CAP_FPAGE_RWSD), 0);
    ASSERT_EQ(rom_.start(ZTA_LAUNCH_ROM_SERVER, {"rom", rom, ZTA_LAUNCH_TEST_ROM_DIR}), 0);
    ASSERT_EQ(sem_.add_named_cap("TZ_sem", sem_gate_, L4_CAP_FPAGE_RWSD), 0);
    ASSERT_EQ(sem_.start(ZTA_LAUNCH_SEM, {"tz_sem"}), 0);
    keep_client_rights(rom_gate_);
    keep_client_rights(sem_gate_);
    char tmpl[] = "/tmp/zta_launch_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    for (auto *t : {&rom_, &sem_}) {
      if (t->pid() <= 0) continue;
      t->kill(SIGKILL);
      t->wait(5000, nullptr);
    }
    for (l4_cap_idx_t c : {rom_gate_, sem_gate_})
      if (!l4_is_invalid_cap(c)) l4re_util_cap_free_um(c);
    if (!dir_.empty()) system(("rm -rf " + dir_).c_str());
  }

  // Runs the peer; its report lines. With log_to, its log goes to that
  // file, printed at the threshold of boot_flags.
  std::vector<std::string> peer(char const *mode, char const *uuid, std::string const &log_to = "",
                                char const *boot_flags = nullptr) {
    Task_process loader;
    if (boot_flags) loader.set_setting("L4RE_BOOT_FLAGS", boot_flags);
    int saved = -1;
    if (!log_to.empty()) {
      fflush(stdout);
      saved = dup(1);
      int fd = open(log_to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      EXPECT_GE(fd, 0);
      dup2(fd, 1);
      close(fd);
    }
    EXPECT_EQ(loader.add_named_cap("rom", rom_gate_, L4_CAP_FPAGE_RWS), 0);
    EXPECT_EQ(loader.add_named_cap("TZ_sem", sem_gate_, L4_CAP_FPAGE_RWS), 0);
    report_ = dir_ + "/" + mode + "_" + uuid;
    EXPECT_EQ(loader.start(ZTA_LAUNCH_PEER, {"qVztaLoader", mode, uuid, report_}), 0);
    Task_process::Exit how;
    int r = loader.wait(120000, &how);
    if (r == -ETIMEDOUT) {
      loader.kill(SIGKILL);
      loader.wait(5000, &how);
    }
    if (saved >= 0) {
      dup2(saved, 1);
      close(saved);
    }
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(how.exited && how.status == 0) << "status " << how.status << " signal " << how.signal;
    return file_lines(report_);
  }

  Task_process rom_, sem_;
  l4_cap_idx_t rom_gate_ = L4_INVALID_CAP, sem_gate_ = L4_INVALID_CAP;
  std::string dir_, report_;
};

struct Readelf_load {
  unsigned long offset, paddr, filesz, memsz;
  bool writable;
};

// What readelf says of an image: entry, program-header count and address,
// load segments.
struct Readelf {
  unsigned long entry = 0, phnum = 0, phdr = 0;
  std::vector<Readelf_load> loads;
};

Readelf readelf(std::string const &file) {
  Readelf r;
  for (auto const &l : lines_of(std::string(ZTA_LAUNCH_READELF) + " -lW " + file)) {
    std::istringstream in(l);
    std::string w;
    in >> w;
    if (w == "Entry") {
      in >> w >> std::hex >> r.entry;
    } else if (w == "There") {
      in >> w >> std::dec >> r.phnum;
    } else if (w == "PHDR" || w == "LOAD") {
      unsigned long off, va, pa, fs, ms;
      in >> std::hex >> off >> va >> pa >> fs >> ms;
      std::string flags;
      std::getline(in, flags);
      if (w == "PHDR") r.phdr = pa;
      if (w == "LOAD") r.loads.push_back({off, pa, fs, ms, flags.find('W') != std::string::npos});
    }
  }
  return r;
}

unsigned long page_down(unsigned long a) { return a & ~0xFFFUL; }
unsigned long page_up(unsigned long a) { return (a + 0xFFF) & ~0xFFFUL; }

struct Region {
  unsigned long start, size, flags, offset;
  std::string ds;
};

TEST_F(ZtaLaunch, RecordedStartMatchesTheRuntimeImageAndTheStackParsesIndependently) {
  auto rep = peer("record", kUuid0f80);
  ASSERT_TRUE(has_line(rep, "launched 1")) << report_;
  EXPECT_TRUE(has_line(rep, "state 1"));
  EXPECT_TRUE(has_line(rep, "argv0 ta_ns/0102030405060708090a0b0c0d0e0f80"));

  std::vector<Region> regions;
  unsigned long sp = 0, base = 0, size = 0, entry = 0;
  for (auto const &l : rep) {
    std::istringstream in(l);
    std::string w;
    in >> w;
    if (w == "region") {
      Region r;
      in >> std::hex >> r.start >> r.size >> r.flags >> r.ds >> r.offset;
      regions.push_back(r);
    } else if (w == "sp") {
      in >> std::hex >> sp;
    } else if (w == "stack") {
      in >> std::hex >> base >> size;
    } else if (w == "entry") {
      in >> std::hex >> entry;
    }
  }

  // The runtime's segments as readelf lists them: read-only ones shared
  // from the image, writable ones copied.
  Readelf prog = readelf(std::string(ZTA_LAUNCH_ROM_DIR) + "/l4re");
  ASSERT_FALSE(prog.loads.empty());
  for (auto const &ld : prog.loads) {
    SCOPED_TRACE("segment at 0x" + std::to_string(ld.paddr));
    bool copied = ld.writable || ld.memsz > ld.filesz;
    bool found = false;
    for (auto const &r : regions)
      if (r.start == page_down(ld.paddr) && r.size == page_up(ld.memsz + (ld.offset & 0xFFF)))
        found = copied ? (r.ds == "copy" && (r.flags & 0x100) && r.offset == 0)
                       : (r.ds == "program" && (r.flags & 1) && r.offset == page_down(ld.offset));
    EXPECT_TRUE(found);
  }

  // The interpreter: an area found from 0x400000 up, 2 MiB aligned.
  unsigned long interp_base = 0;
  for (auto const &r : regions)
    if (r.ds == "none" && r.start >= 0x400000 && r.start < 0x80000000 && r.flags == 8) interp_base = r.start;
  EXPECT_GE(interp_base, 0x400000UL);
  EXPECT_EQ(interp_base % 0x200000, 0UL);
  Readelf interp = readelf(std::string(ZTA_LAUNCH_ROM_DIR) + "/libld-l4.so");
  EXPECT_EQ(entry, interp.entry + interp_base) << "the task starts in its interpreter";

  // The stack, read by an independent parser.
  ASSERT_NE(sp, 0UL);
  char cmd[512];
  snprintf(cmd, sizeof(cmd), "python3 %s %s.stack 0x%lx 0x%lx", ZTA_LAUNCH_PARSER, report_.c_str(), base, sp);
  auto st = lines_of(cmd);
  ASSERT_FALSE(st.empty());
  EXPECT_TRUE(has_line(st, "argc 1"));
  std::string name = "ta_ns/0102030405060708090a0b0c0d0e0f80";
  std::string hex;
  for (size_t i = 0; i < 121; ++i) {
    char b[3];
    snprintf(b, sizeof(b), "%02x", i < name.size() ? unsigned(uint8_t(name[i])) : 0u);
    hex += b;
  }
  EXPECT_TRUE(has_line(st, "argv0 " + hex)) << "argv[0] zero-padded to byte 121";
  char want[64];
  snprintf(want, sizeof(want), "aux 3 0x%lx", prog.phdr);
  EXPECT_TRUE(has_line(st, want));
  snprintf(want, sizeof(want), "aux 5 0x%lx", prog.phnum);
  EXPECT_TRUE(has_line(st, want));
  snprintf(want, sizeof(want), "aux 9 0x%lx", prog.entry);
  EXPECT_TRUE(has_line(st, want));
  snprintf(want, sizeof(want), "aux 7 0x%lx", interp_base);
  EXPECT_TRUE(has_line(st, want));
  EXPECT_TRUE(has_line(st, "aux 6 0x1000"));
  EXPECT_TRUE(has_line(st, "end 0xfffff800"));
  EXPECT_TRUE(has_line(st, "env 0xa000 0x5000 0x7000 0x9000 0x3000 0x2000 0xc000 0xd000 0x14 0xb3000310 0xb3000200 " +
                               [&] {
                                 for (auto const &l : st)
                                   if (l.rfind("env ", 0) == 0) return l.substr(l.rfind(' ') + 1);
                                 return std::string();
                               }()));
  // A version-2 record with access_caps 0: the base list in slots 14-19.
  std::vector<std::string> caps;
  for (auto const &l : st)
    if (l.rfind("cap ", 0) == 0) caps.push_back(l.substr(4));
  // The array lies from its last entry up to slot 14's, below the terminator.
  EXPECT_EQ(caps, (std::vector<std::string>{"0x13000 TZ_sem", "0x12000 ta_ns", "0x11000 ta_manager",
                                             "0x10000 ta_service", "0xf000 tee_server", "0xe000 rom"}));
  // The same objects in the same slots, served gates with the right to serve them.
  for (char const *m : {"map 14 0x0 1", "map 15 0xe0 1", "map 16 0xe0 1", "map 17 0x0 1", "map 18 0x0 1",
                        "map 19 0x0 1", "map 2 0x0 1", "map 5 0x0 1", "map 7 0x0 1", "map 9 0x0 1",
                        "map 10 0x0 1", "map 11 0x0 1", "map 12 0x0 1"})
    EXPECT_TRUE(has_line(rep, m)) << m;
}

TEST_F(ZtaLaunch, ImageOfAnotherUuidGetsNoTaskAndLeavesNoEntry) {
  auto rep = peer("record", "0102030405060708090a0b0c0d0e0f83");
  EXPECT_TRUE(has_line(rep, "launched 0"));
  EXPECT_TRUE(has_line(rep, "ta_ns entries 0"));
  for (auto const &l : rep) EXPECT_NE(l.rfind("map ", 0), 0u) << "nothing mapped for a refused image";
}

// A launch that fails (no image for the UUID, an image of another UUID)
// logs nothing at the product run's threshold (boot flags 0x8): the open
// that asked for it logs the failure in one line.
TEST_F(ZtaLaunch, AFailedLaunchLogsNothingAtTheRunsThreshold) {
  struct Case {
    char const *what, *uuid;
  } const cases[] = {
      {"a TA with no image", "11223344556677889900aabbccddeeff"},
      {"an image of another UUID", "0102030405060708090a0b0c0d0e0f83"},
  };
  for (auto const &c : cases) {
    std::string const log = dir_ + "/log_" + c.uuid;
    auto rep = peer("record", c.uuid, log, "0x8");
    EXPECT_TRUE(has_line(rep, "launched 0")) << c.what;
    std::ifstream in(log);
    std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "") << c.what;
  }
}

// A start from a boot module does not wait for another TA's image read:
// one start asks the verifier for an installed image, which this test
// serves and holds unanswered (as a file read waits for the file lock and
// the normal world), while a boot module's TA starts and is done. Only
// then is the read refused.
TEST_F(ZtaLaunch, ABootModuleStartDoesNotWaitForAnotherTasImageRead) {
  l4_cap_idx_t vsd = new_gate();
  ASSERT_FALSE(l4_is_invalid_cap(vsd));
  std::promise<bool> asked;
  std::promise<void> answer;
  std::shared_future<void> go = answer.get_future().share();
  std::thread verifier([&] {
    l4_cap_idx_t self = pthread_getl4cap(pthread_self());
    bool bound = l4_error(l4_ipc_gate_bind_thread(vsd, self, 0x10)) == 0;
    l4_umword_t label = 0;
    l4_msgtag_t t = bound ? l4_ipc_wait(l4_utcb(), &label, l4_timeout(L4_IPC_TIMEOUT_NEVER, l4_timeout_rel(915, 16)))
                          : l4_msgtag(0, 0, 0, 0);
    asked.set_value(bound && !t.has_error());
    if (!bound || t.has_error()) return;
    go.wait();
    l4_ipc_reply_and_wait(l4_utcb(), l4_msgtag(-L4_ENOENT, 0, 0, 0), &label, L4_IPC_RECV_TIMEOUT_0);
  });
  std::string const report = dir_ + "/behind";
  Task_process loader;
  ASSERT_EQ(loader.add_named_cap("rom", rom_gate_, L4_CAP_FPAGE_RWS), 0);
  ASSERT_EQ(loader.add_named_cap("TZ_sem", sem_gate_, L4_CAP_FPAGE_RWS), 0);
  ASSERT_EQ(loader.add_named_cap("VSD", vsd, L4_CAP_FPAGE_RWS), 0);
  ASSERT_EQ(loader.start(ZTA_LAUNCH_PEER, {"qVztaLoader", "behind", "11223344556677889900aabbccddeeff", kUuid0f80,
                                           report}),
            0);
  bool read_began = asked.get_future().get();
  EXPECT_TRUE(read_began) << "the installed image was asked for";
  // The report's lines so far, waiting up to 60 s for the boot module's.
  std::vector<std::string> lines;
  Task_process::Exit how;
  bool ended = false;
  for (int i = 0; read_began && i < 6000 && !has_line(lines, "B launched 1") && !ended; ++i) {
    ended = loader.wait(10, &how) == 0;
    lines = file_lines(report);
  }
  answer.set_value();
  verifier.join();
  if (!ended && loader.wait(120000, &how) != 0) {
    loader.kill(SIGKILL);
    loader.wait(5000, &how);
  }
  EXPECT_TRUE(how.exited && how.status == 0) << "status " << how.status << " signal " << how.signal;
  std::vector<std::string> ends;
  for (std::string const &l : file_lines(report))
    if (l.find(" launched ") != std::string::npos) ends.push_back(l);
  EXPECT_EQ(ends, (std::vector<std::string>{"B launched 1", "A launched 0"}))
      << "the boot module's start waited for the other image's read";
  l4re_util_cap_free_um(vsd);
}

#ifdef ZTA_LAUNCH_REAL_TAS
TEST_F(ZtaLaunch, TestTaStartsThroughTheRuntimeAndEndsWhenAskedToQuit) {
  auto rep = peer("run", kUuid0f80);
  ASSERT_TRUE(has_line(rep, "launched 1")) << report_;
  EXPECT_TRUE(has_line(rep, "exited 1 value 0xdead"));
}
#endif

}  // namespace
