// The file client in real tasks: a client task runs a script of file
// operations through libvfs against the normal world, with the semaphore
// and memory services beside them; the results are checked line by line
// and the normal world's folder is checked on the host afterwards. Every
// case runs twice: against the normal-world stand-in, and through the real
// gate with the monitor and normal-world driver simulators.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <l4/host/phys_mem.h>
#include <nw_gate_world_programs.h>
#include <nw_test_run.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vfs_shm_request.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr unsigned long long kPage = 0x30000000;
constexpr unsigned long long kPageSize = 0x100000;  // room for 2000 entries

struct Step {
  std::string op;
  std::string want;
};

std::string slurp(std::string const &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Vfs : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(nw_test::add_normal_world_memory(kPage, kPageSize)); }

  void SetUp() override {
    char tmpl[] = "/tmp/qvvfs_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    root_ = dir_ + "/root";
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
  }

  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  struct Client {
    std::vector<Step> steps;
    bool with_sem = true;
    bool with_vfs = true;
    bool with_ree = false;  // the clock service TZ_reetime
    bool ends = true;       // false: stopped with the services
  };

  // Runs each client as its own task; the results of every client.
  std::vector<std::vector<std::string>> run(std::vector<Client> const &clients, bool announced = true) {
#ifdef VFS_TEST_EMULATOR
    nw_test::use_emulator(VFS_TEST_EMULATOR);
#endif
    std::string cfg;
    std::vector<std::string> services = {"semd", "mcns", "nw"};
    if (through_gate()) {
      nw_test::Gate_world w =
          nw_test::gate_world_of_this_build(root_, dir_ + "/monitor.record", kPage, kPageSize);
      w.announced = announced;
      cfg = w.config();
      services = nw_test::Gate_world::services();
    } else {
      cfg = "gate sem\ngate mcns\ngate vfs\ngate ctl\n"
            "task semd " TZ_SEM " \ncap semd TZ_sem sem server\n"
            "task mcns " MEMORY_CLIENT " ns\ncap mcns memory_client_ns mcns server\n";
      cfg += "task nw " NORMAL_WORLD " " + root_ + " " + std::to_string(kPage) + " " + std::to_string(kPageSize) +
             (announced ? " announced" : "") + "\ncap nw TZ_vfs vfs server\ncap nw nw_control ctl server\n";
    }
    cfg += extra_cfg_;
    std::vector<std::string> names, ending;
    for (size_t i = 0; i < clients.size(); ++i) {
      std::string name = i == 0 ? "peer" : "peer" + std::to_string(i);
      std::string script = dir_ + "/" + name + ".script";
      std::ofstream s(script);
      for (auto const &st : clients[i].steps) s << st.op << "\n";
      cfg += "task " + name + " " VFS_PEER " " + script + " " + dir_ + "/" + name + ".out\n";
      cfg += "cap " + name + " memory_client_ns mcns\ncap " + name + " nw_control ctl\n";
      if (clients[i].with_sem) cfg += "cap " + name + " TZ_sem sem\n";
      if (clients[i].with_vfs) cfg += "cap " + name + " TZ_vfs vfs\n";
      if (clients[i].with_ree) cfg += "cap " + name + " TZ_reetime ree\n";
      names.push_back(name);
      (clients[i].ends ? ending : services).push_back(name);
    }
    std::string err;
    auto st = nw_test::run_clients(cfg, ending, services, &err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(st, std::vector<int>(ending.size(), 0));
    std::vector<std::vector<std::string>> out;
    for (auto const &n : names) {
      std::ifstream f(dir_ + "/" + n + ".out");
      std::vector<std::string> lines;
      for (std::string l; std::getline(f, l);) lines.push_back(l);
      out.push_back(lines);
    }
    return out;
  }

  // Runs one client and checks every step's result.
  void expect_steps(std::vector<Step> const &steps, bool announced = true, bool with_sem = true,
                    bool with_vfs = true) {
    auto out = run({{steps, with_sem, with_vfs}}, announced);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i)
      EXPECT_EQ(out[0][i], steps[i].want) << "step " << i << ": " << steps[i].op;
  }

  // True for the run through the real gate.
  bool through_gate() const { return GetParam(); }

  std::string dir_, root_;
  std::string extra_cfg_;  // lines added to the world's configuration
};

// O_RDWR | O_CREAT = 0x42, O_WRONLY | O_CREAT | O_EXCL = 0xC1, O_RDONLY = 0.
TEST_P(Vfs, FileOperationsReachTheNormalWorldsFiles) {
  ASSERT_EQ(mkdir((root_ + "/data").c_str(), 0755), 0);
  expect_steps({
      {"open f /data/a.bin 0x42 0600", "fd"},
      {"flags f", "66"},
      {"mark", "marked"},
      {"write f 1100000 1", "1100000"},
      {"requests", "3"},  // 512000, 512000 and the rest
      {"tell f", "1100000"},
      {"lseek f 100 0", "100"},
      {"size f", "1100000"},
      {"tell f", "100"},  // size left the offset alone
      {"lseek f 0 0", "0"},
      {"mark", "marked"},
      {"read f 1200000 1", "1100000 match"},
      {"requests", "3"},  // the third answer is short: no fourth request
      {"read f 10 1", "0"},
      {"ftruncate f 512100", "0"},
      {"lseek f 0 0", "0"},
      {"mark", "marked"},
      {"read f 1200000 1", "512100 match"},
      {"requests", "2"},  // the second answer is 100 bytes: no third request
      {"read f 0 1", "0"},
      {"lseek f 0 3", "-1"},
      {"errno", "22"},
      {"close f", "0"},
      {"flags f", "0"},
      {"read f 10 1", "-1"},
      {"errno", "9"},
      {"ferror f", "0"},
      {"open g /data/a.bin 0 0", "fd"},
      {"open h /data/a.bin 0 0", "fd"},
      {"write g 10 1", "-1"},  // read-only descriptor
      {"ferror g", "9"},
      {"ferror h", "0"},
      {"close g", "0"},
      {"close h", "0"},
      {"open x /data/a.bin 0xC1 0600", "-1"},
      {"errno", "17"},
      {"open x /data/none.bin 0 0", "-1"},
      {"errno", "2"},
      {"open x /data/new.bin 0xC1 0640", "fd"},
      {"errno", "0"},  // a successful open clears it
      {"close x", "0"},
  });
  std::string a = slurp(root_ + "/data/a.bin");
  ASSERT_EQ(a.size(), 512100u);
  for (size_t i = 0; i < a.size(); ++i)
    ASSERT_EQ(uint8_t(a[i]), uint8_t(1 * 31 + i * 7 + i / 251)) << "byte " << i;
  struct stat st;
  ASSERT_EQ(stat((root_ + "/data/new.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_P(Vfs, PathsDirectoriesAndProperties) {
  // 2000 entries do not fit one answer of 512000 bytes.
  ASSERT_EQ(mkdir((root_ + "/big").c_str(), 0755), 0);
  for (int i = 0; i < 1998; ++i) close(open((root_ + "/big/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0600));
  expect_steps({
      {"mkdir /d 0700", "0"},
      {"mkdir /d 0700", "-1"},
      {"errno", "17"},
      {"open f /d/one 0x42 0600", "fd"},
      {"write f 300 4", "300"},
      {"close f", "0"},
      {"copy /d/one /d/two", "0"},
      {"copy /d/one /d/one", "-1"},
      {"errno", "22"},
      {"rename /d/two /d/three", "0"},
      {"copy /d/one /d/gone", "0"},
      {"unlink /d/gone", "0"},
      {"unlink /d/gone", "-1"},
      {"errno", "2"},
      {"opendir l /d", "handle"},
      {"readdir l 10", "4 . .. one three"},
      {"readdir l 10", "0"},
      {"closedir l", "0"},
      {"closedir l", "-1"},
      {"errno", "9"},
      {"opendir m /missing", "0"},
      {"errno", "2"},
      {"opendir b /big", "handle"},
      {"readdir b 2000", "-2"},
      {"closedir b", "0"},
      {"rmdir /d", "-1"},
      {"errno", "39"},  // not empty
      {"mkdir /e 0755", "0"},
      {"rmdir /e", "0"},
      {"setprop vendor.qv.mode fast", "0"},
      {"getprop vendor.qv.mode", "4 fast"},
      {"getprop vendor.qv.none", "0 "},
      {"setprop vendor.qv.long " + std::string(100, 'v'), "-1"},
      {"errno", "22"},
      {"pronode", "46 /dev/block/platform/bootdevice/by-name/proinfo kept"},
  });
  EXPECT_EQ(slurp(root_ + "/d/three"), slurp(root_ + "/d/one"));
  EXPECT_EQ(slurp(root_ + "/d/one").size(), 300u);
  struct stat st;
  ASSERT_EQ(stat((root_ + "/d").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_P(Vfs, IoctlArgumentsTravelInTheirForm) {
  expect_steps({
      {"open r /rpmb 0x42 0600", "fd"},
      {"ioctl r 5 01020304", "4 fefdfcfb"},       // {len, data}: the data comes back
      {"ioctl r 116 00ff", "2 ff00"},
      {"ioctl r 118 10", "1 ef"},
      {"ioctl r 7 0", "0 0xc0de0007"},           // the answer word
      {"ioctl r 8 0", "0 0xc0de0008"},
      {"ioctl r 117 10", "0 0x14"},              // only len travels
      {"ioctl r 80 0102", "16 a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"},  // 16 bytes replace the record
      {"open_raw bad 999", "set"},
      {"ioctl bad 5 01", "-1 01"},
      {"errno", "9"},
  });
}

// Every path stays inside the normal world's folder.
TEST_P(Vfs, PathsCannotLeaveTheFolder) {
  std::string outside = dir_ + "/outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  { std::ofstream(outside + "/secret") << "secret"; }
  ASSERT_EQ(symlink(outside.c_str(), (root_ + "/link").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/secret").c_str(), (root_ + "/flink").c_str()), 0);
  expect_steps({
      {"open f ../outside/secret 0 0", "-1"},
      {"errno", "13"},
      {"open f /data/../../outside/secret 0 0", "-1"},
      {"errno", "13"},
      {"open f ../made 0x42 0600", "-1"},
      {"open f /link/secret 0 0", "-1"},
      {"errno", "20"},  // a linked folder is not followed
      {"open f /flink 0 0", "-1"},
      {"errno", "40"},  // nor a linked file
      {"unlink /link/secret", "-1"},
      {"rename /flink /moved", "0"},  // the link itself may move inside
      {"copy /moved /copy", "-1"},
      {"rename /moved ../stolen", "-1"},
      {"mkdir ../made 0700", "-1"},
      {"opendir d /link", "0"},
      {"open f /./sub/../x 0x42 0600", "-1"},
      {"open f //plain 0x42 0600", "fd"},
  });
  EXPECT_EQ(slurp(outside + "/secret"), "secret");
  EXPECT_NE(access((dir_ + "/made").c_str(), F_OK), 0);
  EXPECT_NE(access((dir_ + "/stolen").c_str(), F_OK), 0);
  EXPECT_EQ(access((root_ + "/plain").c_str(), F_OK), 0);
}

// What the normal world answers cannot make the client copy more than was
// asked for, and a failed close still forgets the descriptor.
TEST_P(Vfs, AnswersAreBoundedByTheRequest) {
  expect_steps({
      {"open f /a 0x42 0600", "fd"},
      {"force 100", "forced"},
      {"write f 600000 1", "100"},  // a short answer ends the write
      {"lseek f 0 0", "0"},
      {"force 512001", "forced"},
      {"read f 600000 1", "-1"},  // more than the chunk asked for
      {"errno", "0"},
      {"force -5", "forced"},
      {"close f", "-1"},
      {"errno", "5"},
      {"flags f", "0"},
      {"mkdir /d 0700", "0"},
      {"opendir l /d", "handle"},
      {"force 3", "forced"},
      {"readdir l 2", "-1"},  // more entries than asked for
      {"errno", "5"},
      {"closedir l", "0"},
      {"setprop p v", "0"},
      {"force 92", "forced"},
      {"getprop p", "-1"},  // longer than any property value
      {"force -38", "forced"},
      {"getprop p", "-1"},
      {"errno", "38"},
  });
}

// A rename's two paths share one chunk: each fits alone, together they
// must too, or nothing is sent.
TEST_P(Vfs, TwoPathsTogetherMustFitTheChunk) {
  std::string const half(256000, 'a'), fits(255999, 'b');  // 2 * (len + 1) vs 512000
  expect_steps({
      {"mark", "marked"},
      {"rename /" + half.substr(1) + " /" + half.substr(1), "-1"},
      {"requests", "0"},
      {"rename /" + fits.substr(1) + " /" + fits.substr(1), "-1"},  // the normal world refuses it
      {"requests", "1"},
  });
}

TEST_P(Vfs, APageNotAnnouncedYetFailsAndIsAskedForAgain) {
  expect_steps(
      {
          {"open f /a 0x42 0600", "-1"},  // label 19: nothing mapped
          {"errno", "0"},
          {"read f 10 1", "0"},
          {"opendir d /", "0"},
          {"announce 4096", "announced"},
          {"open f /a 0x42 0600", "-1"},  // a page too small for one chunk
          {"announce 0", "announced"},
          {"open f /a 0x42 0600", "fd"},
          {"write f 5 1", "5"},
          {"close f", "0"},
      },
      false);
}

TEST_P(Vfs, WithoutTheLockOrTheServiceEveryCallFails) {
  std::vector<Step> const steps = {
      {"open f /a 0x42 0600", "-1"}, {"read f 10 1", "0"},  {"write f 10 1", "0"}, {"tell f", "0"},
      {"size f", "0"},               {"lseek f 0 0", "-1"}, {"opendir d /", "0"},  {"unlink /a", "-1"},
      {"pronode", "46 /dev/block/platform/bootdevice/by-name/proinfo kept"},
  };
  expect_steps(steps, true, true, false);
  std::vector<Step> no_lock = steps;
  no_lock.push_back({"errno", "-1"});
  no_lock.push_back({"flags f", "0"});
  expect_steps(no_lock, true, false, true);
}

// Two tasks share the one page under the semaphore; when one ends, the
// other keeps working.
TEST_P(Vfs, TasksTakeTurnsAndOutliveEachOther) {
  std::string fifo = dir_ + "/ended";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<Step> const stays = {
      {"listen " + fifo, "listening"},
      {"hammer b 12", "ok"},
      {"await_end", "ended"},  // the other task has ended, its library unloaded
      {"open f /after 0x42 0600", "fd"},
      {"write f 600000 5", "600000"},
      {"lseek f 0 0", "0"},
      {"read f 600000 5", "600000 match"},
      {"close f", "0"},
  };
  std::vector<Step> const ends = {{"hold " + fifo, "holding"}, {"hammer a 12", "ok"}};
  auto out = run({{stays}, {ends}});
  ASSERT_EQ(out.size(), 2u);
  for (size_t c = 0; c < 2; ++c) {
    auto const &steps = c == 0 ? stays : ends;
    ASSERT_EQ(out[c].size(), steps.size()) << "client " << c;
    for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(out[c][i], steps[i].want) << "client " << c << " " << steps[i].op;
  }
}

// A write of several chunks whose second chunk the normal world refuses
// (its files limited to the first chunk's size, 512000 bytes): the caller
// learns how much was written, a short count, and the offset is past it;
// once the limit is lifted, writing the rest from there leaves the file
// whole, not torn. The world ignores SIGXFSZ, so the limit is an error
// the normal world answers.
TEST_P(Vfs, AWriteRefusedPartWayReportsWhatItWrote) {
  std::string nw = through_gate() ? "nw_driver" : "normal_world";
  std::vector<Step> const steps = {
      {"open f /parts 0x42 0600", "fd"},
      {"file_limit " + nw + " 512000", "limited"},
      {"write f 1300000 9", "512000"},
      {"file_limit " + nw + " 0", "limited"},
      {"write_from f 1300000 9 512000", "788000"},
      {"lseek f 0 0", "0"},
      {"read f 1300000 9", "1300000 match"},
      {"close f", "0"},
  };
  struct sigaction ignore {}, before{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &before), 0);
  expect_steps(steps);
  sigaction(SIGXFSZ, &before, nullptr);
  EXPECT_EQ(slurp(root_ + "/parts").size(), 1300000u);
}

// A read of several chunks whose second chunk the normal world refuses
// without reading it: the caller learns how much was read, a short count
// of the bytes the file holds there, and the offset is just past them, so
// reading on from there gets the rest.
TEST_P(Vfs, AReadRefusedPartWayReportsWhatItRead) {
  std::vector<Step> const steps = {
      {"open f /parts 0x42 0600", "fd"},
      {"write f 1300000 9", "1300000"},
      {"lseek f 0 0", "0"},
      {"force -5 " + std::to_string(VFS_CMD_READ) + " 1 refuse", "forced"},
      {"read f 1300000 9", "512000 match"},
      {"tell f", "512000"},
      {"read_from f 1300000 9 512000", "788000 match"},
      {"close f", "0"},
  };
  expect_steps(steps);
}

// A task that makes the file lock first and keeps it holds up another
// task's file calls only the semaphore service's hold bound: the other
// task's calls are served while the first still keeps the lock and runs.
TEST_P(Vfs, NoTaskKeepsTheFileLockFromTheOthers) {
  extra_cfg_ = "set semd TZ_SEM_HOLD_BOUND_MS=300\n";
  std::string met = dir_ + "/met", served = dir_ + "/served";
  ASSERT_EQ(mkfifo(met.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(served.c_str(), 0600), 0);
  std::vector<Step> const keeper = {
      {"seize", "made 1 taken 0"},  // the service made it: only opened
      {"hold " + met, "holding"},
      {"listen " + served, "listening"},
      {"await_end", "ended"},  // keeps the lock until the other task has ended
  };
  std::vector<Step> const other = {
      {"listen " + met, "listening"},
      {"hold " + served, "holding"},
      {"open f /kept 0x42 0600", "fd"},
      {"write f 4096 3", "4096"},
      {"lseek f 0 0", "0"},
      {"read f 4096 3", "4096 match"},
      {"close f", "0"},
  };
  auto out = run({{keeper}, {other}});
  ASSERT_EQ(out.size(), 2u);
  for (size_t c = 0; c < 2; ++c) {
    auto const &steps = c == 0 ? keeper : other;
    ASSERT_EQ(out[c].size(), steps.size()) << "client " << c;
    for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(out[c][i], steps[i].want) << "client " << c << " " << steps[i].op;
  }
}

// A task that gives the file lock back just under the hold bound and takes
// it again at once, round after round: another task that waits for it is
// served at its next give-back (a round later if its turn lapsed once),
// never kept waiting by the retakes.
TEST_P(Vfs, GivingTheFileLockBackAndRetakingItKeepsNoOneWaiting) {
  extra_cfg_ = "set semd TZ_SEM_HOLD_BOUND_MS=1000\n";
  std::string met = dir_ + "/met";
  ASSERT_EQ(mkfifo(met.c_str(), 0600), 0);
  std::vector<Step> const churner = {
      {"take_lock", "0"},
      {"hold " + met, "holding"},
      {"churn 700 6 " + root_ + "/served", "served after 1"},
  };
  std::vector<Step> const other = {
      {"listen " + met, "listening"},
      {"open f /served 0x42 0600", "fd"},
      {"close f", "0"},
  };
  auto out = run({{churner}, {other}});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], (std::vector<std::string>{"listening", "fd", "0"}));
  ASSERT_EQ(out[0].size(), 3u);
  EXPECT_TRUE(out[0][2] == "served after 1" || out[0][2] == "served after 2") << out[0][2];
}

// A task that keeps the file lock for good, with no hold bound to take it
// back: another task's file call ends within the library's wait bound,
// failed as busy, instead of waiting for ever.
TEST_P(Vfs, AFileCallThatCannotGetTheLockFailsInsteadOfWaitingForEver) {
  extra_cfg_ = "set semd TZ_SEM_HOLD_BOUND_MS=0\nset semd TZ_SEM_IDLE_HOLD_MS=0\n";
  std::string met = dir_ + "/met", done = dir_ + "/done";
  ASSERT_EQ(mkfifo(met.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(done.c_str(), 0600), 0);
  std::vector<Step> const keeper = {
      {"take_lock", "0"},
      {"hold " + met, "holding"},
      {"listen " + done, "listening"},
      {"await_end", "ended"},  // keeps the lock until the other task has ended
  };
  std::vector<Step> const other = {
      {"listen " + met, "listening"},
      {"hold " + done, "holding"},
      {"alarm 60", "set"},  // a wait without end ends the task
      {"open f /late 0x42 0600", "-1"},
  };
  auto out = run({{keeper}, {other}});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (std::vector<std::string>{"0", "holding", "listening", "ended"}));
  EXPECT_EQ(out[1], (std::vector<std::string>{"listening", "holding", "set", "-1"}));
}

INSTANTIATE_TEST_SUITE_P(World, Vfs, ::testing::Values(false, true),
                         [](::testing::TestParamInfo<bool> const &i) { return i.param ? "Gate" : "StandIn"; });

// Cases of the normal world's driver behind the real gate.
class VfsThroughGate : public Vfs {};

// A normal world that holds one file request for good (a stalled file
// system): the task that asked waits, but another task still reads the
// normal world's clock.
TEST_P(VfsThroughGate, AHeldFileRequestHoldsBackNoClockRequest) {
  extra_cfg_ = "set nw NW_FILE_HOLD=held:1:" + std::to_string(VFS_CMD_OPEN) + ":after\n";
  Client holder{{{"open f /held 0x42 0600", ""}}};
  holder.ends = false;
  Client asker{{{"await_file " + root_ + "/held", "there"}, {"clock", "0"}, {"clock", "0"}}, false, false};
  asker.with_ree = true;
  auto out = run({holder, asker});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].empty());  // its open is the one held
  EXPECT_EQ(out[1], (std::vector<std::string>{"there", "0", "0"}));
}

// The file lock is held for file requests: a task that keeps it without
// one (and no bound on a whole hold) loses it to a waiting task's file
// call after a short while, and a task that does not hold it has no
// request carried out.
TEST_P(VfsThroughGate, TheFileLockIsHeldOnlyForFileRequests) {
  extra_cfg_ = "set semd TZ_SEM_HOLD_BOUND_MS=0\n";
  std::string met = dir_ + "/met";
  ASSERT_EQ(mkfifo(met.c_str(), 0600), 0);
  Client sitter{{{"take_lock", "0"}, {"hold " + met, "holding"}, {"sit " + root_ + "/served", "taken back"}}};
  Client other{{{"listen " + met, "listening"},
                {"open f /served 0x42 0600", "fd"},
                {"close f", "0"},
                {"mark", "marked"},
                {"bare_call", "refused"},
                {"requests", "0"}}};
  auto out = run({sitter, other});
  ASSERT_EQ(out.size(), 2u);
  for (size_t c = 0; c < 2; ++c) {
    auto const &steps = c == 0 ? sitter.steps : other.steps;
    ASSERT_EQ(out[c].size(), steps.size()) << "client " << c;
    for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(out[c][i], steps[i].want) << "client " << c << " " << steps[i].op;
  }
}

// With the file lock's service stopped, the gate cannot learn whether a
// task holds the lock: no answer is no leave, so a file request is
// refused (after the gate's wait for the answer) and never reaches the
// normal world.
TEST_P(VfsThroughGate, AFileRequestIsRefusedWhileTheLocksServiceStandsStill) {
  Client asker{{{"mark", "marked"},
                {"stop_task tz_sem", "stopped"},
                {"bare_call", "refused"},
                {"resume_task", "resumed"},
                {"requests", "0"}}};
  auto out = run({asker});
  ASSERT_EQ(out.size(), 1u);
  std::vector<std::string> want;
  for (auto const &s : asker.steps) want.push_back(s.want);
  EXPECT_EQ(out[0], want);
}

INSTANTIATE_TEST_SUITE_P(World, VfsThroughGate, ::testing::Values(true),
                         [](::testing::TestParamInfo<bool> const &) { return "Gate"; });

}  // namespace
