// Tasks started by the launcher as processes: a server with objects on two
// threads, a client that finds them by name, whole exit values, a killed
// task, and the launcher program itself.
#include <gtest/gtest.h>
#include <l4/host/launcher.h>
#include <l4/sys/boot_flags.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Feeds configuration texts to the launcher and compares what its tasks leave behind. A run goes
// through load(), which parses the text, start(), which creates the processes, and wait_all(),
// which returns one result per task in the order of the configuration, whatever order they end in.
// A result holds two separate views of an ending: the value the task signalled and the status the
// host saw. The phase tests build their configurations and collect reports through one shared
// fixture.
std::string peer() { return L4RE_TEST_PEER; }

// Has to run before a launcher starts anything, so that the wrapper is already in the environment.
// Without an emulator in the build it does nothing.
void use_emulator() {
#ifdef L4RE_TEST_EMULATOR
  setenv("L4RE_EXEC_WRAPPER", L4RE_TEST_EMULATOR, 1);
#endif
}

TEST(Launcher, ClientFindsServerObjectsByName) {
  use_emulator();
  // The server holds its three gates with the server right, the client the same gates without it.
  // The client's last name has exactly 16 characters, the longest that is accepted; 17 are refused
  // in BadConfigurationsNameTheLine.
  std::string const config =
      "# objects\n"
      "gate a\ngate b\ngate c\ngate d\n"
      "task server " + peer() + " server\n"
      "cap server obj_a a server\ncap server obj_b b server\ncap server obj_c c server\n"
      "task client " + peer() + " client\n"
      "cap client obj_a a\ncap client obj_b b\ncap client obj_c c\n"
      "cap client sixteen_chars_ab d\n";
  L4Re::Host::Launcher l;
  std::string err;
  ASSERT_TRUE(l.load(config, &err)) << err;
  ASSERT_TRUE(l.start(&err)) << err;
  auto results = l.wait_all();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].signalled_exit);
  EXPECT_EQ(results[0].exit_value, 0xBEEF0001u) << "the server's exit value, whole";
  EXPECT_TRUE(results[1].signalled_exit);
  EXPECT_EQ(results[1].exit_value, 0xDEADu) << std::hex << results[1].exit_value;
  EXPECT_TRUE(results[1].process.exited);
  // The signalled value arrives as 0xDEAD, while the host status is only its low byte: 0xDEAD &
  // 0xFF = 0xAD.
  EXPECT_EQ(results[1].process.status, 0xAD) << "the host keeps 8 bits";
}

TEST(Launcher, KilledTaskIsNoticed) {
  use_emulator();
  L4Re::Host::Launcher l;
  std::string err;
  ASSERT_TRUE(l.load("task h " + peer() + " hang\ntask e " + peer() + " exit 0x12345678\n", &err)) << err;
  ASSERT_TRUE(l.start(&err)) << err;
  ASSERT_EQ(l.task("h")->kill(SIGKILL), 0);
  auto results = l.wait_all();
  ASSERT_EQ(results.size(), 2u);
  // A task killed from outside has no chance to signal a value, so only the host's view tells how
  // it ended.
  EXPECT_FALSE(results[0].signalled_exit);
  EXPECT_FALSE(results[0].process.exited);
  EXPECT_EQ(results[0].process.signal, SIGKILL);
  EXPECT_TRUE(results[1].signalled_exit);
  EXPECT_EQ(results[1].exit_value, 0x12345678u);
}

TEST(Launcher, BootFlagsAreInheritedUnlessSet) {
  use_emulator();
  l4host_set_boot_flags(0x14);
  L4Re::Host::Launcher l;
  std::string err;
  std::string const config = "task inherit " + peer() + " flags\ntask own " + peer() +
                             " flags\nset own L4RE_BOOT_FLAGS=0x2000000c\n";
  ASSERT_TRUE(l.load(config, &err)) << err;
  ASSERT_TRUE(l.start(&err)) << err;
  auto results = l.wait_all();
  // Reset ahead of the checks: a failing ASSERT returns at once and would leave 0x14 set for later
  // tests in this process.
  l4host_set_boot_flags(0);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].exit_value, 0x14u);
  EXPECT_EQ(results[1].exit_value, 0x2000000cu);
}

TEST(Launcher, BadConfigurationsNameTheLine) {
  struct {
    char const *text;
    char const *error;
  } const cases[] = {
      {"gate\n", "line 1: gate takes one name"},
      {"gate a\ngate a\n", "line 2: gate a defined twice"},
      {"task t /bin/true\ncap t seventeen_chars_x a\n", "line 2: capability name seventeen_chars_x is not 1-16 characters"},
      {"task t /bin/true\ncap t x nosuch\n", "line 2: unknown gate nosuch"},
      {"cap t x a\n", "line 1: unknown task t"},
      {"frobnicate\n", "line 1: unknown statement frobnicate"},
      {"task t /bin/true\nset t novalue\n", "line 2: set takes a task and KEY=VALUE"},
      {"task t /bin/true\nphase 2 t\n", "line 2: phase takes 1 or 0 and a task"},
      {"task t /bin/true\nphase 1 t\nphase 0 t\n", "line 3: task t is in a phase already"},
      {"gate m\ntask t /bin/true\nphase 1 t\n", "line 3: phases need a markers gate"},
      {"phase-timeout 0\n", "line 1: phase-timeout takes milliseconds (1-3600000)"},
      {"goon nobody\n", "line 1: unknown task nobody"},
  };
  for (auto const &c : cases) {
    // A fresh launcher for each text, so that no gate or task carries over from the one before.
    L4Re::Host::Launcher l;
    std::string err;
    EXPECT_FALSE(l.load(c.text, &err)) << c.text;
    EXPECT_EQ(err, c.error);
  }
  L4Re::Host::Launcher l;
  std::string err;
  // Loading does not look for the program; the missing file shows up only when the task is
  // started.
  ASSERT_TRUE(l.load("task t /nonexistent/program\n", &err));
  EXPECT_FALSE(l.start(&err));
  EXPECT_EQ(err, "task t: cannot start /nonexistent/program: No such file or directory");
}

TEST(Launcher, ProgramReportsEachTask) {
  use_emulator();
  // One file per test process: several trees or checkouts may run at once.
  std::string cfg = ::testing::TempDir() + "launch." + std::to_string(getpid()) + ".cfg";
  {
    std::ofstream f(cfg);
    f << "task quick " << peer() << " exit 0xdead\n"
      << "task odd " << peer() << " exit 0x101\n";
  }
  std::string cmd = std::string(L4RE_TEST_LAUNCH) + " " + cfg;
#ifdef L4RE_TEST_EMULATOR
  // The launcher program is run through the shell here, so the emulator has to be put in front of
  // it by hand.
  cmd = std::string(L4RE_TEST_EMULATOR) + " " + cmd;
#endif
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof(buf), p)) out += buf;
  int st = pclose(p);
  unlink(cfg.c_str());
  // Reported as they end, in either order.
  EXPECT_TRUE(out == "task quick exited with value 0xdead\ntask odd exited with value 0x101\n" ||
              out == "task odd exited with value 0x101\ntask quick exited with value 0xdead\n")
      << out;
  // The launcher's own status stays 0 although both tasks end with values other than 0.
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

std::string phase_peer() { return L4RE_INIT_PHASE_PEER; }

// A file that cannot be opened gives an empty list, so a gate that wrote nothing fails the
// comparison instead of stopping the test.
std::vector<std::string> lines_of(std::string const &path) {
  std::ifstream f(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

// The phases with a stand-in of the gate: each goon starts the next task of
// the phase, which announces itself through TZ_msg; the goon after the last
// one brings the end marker.
struct Phases {
  // The gate task gets this path as an argument and leaves its lines there for lines_of(). The
  // destructor removes the file, so the next test starts without old lines.
  std::string words = ::testing::TempDir() + "phase_words." + std::to_string(getpid());
  std::vector<std::string> reports;
  std::vector<L4Re::Host::Launcher::Result> results;
  bool failed = false;

  // The gate task comes ahead of the given tasks, which makes it results[0] in each phase test.
  // The first time-out is the launcher's limit for a started service to announce itself; the
  // second is handed to the gate task as its own.
  std::string config(long phase_timeout_ms, long gate_timeout_ms, std::string const &tasks) {
    return "gate msg\nmarkers msg\nphase-timeout " + std::to_string(phase_timeout_ms) + "\n" + "task gate " +
           phase_peer() + " gate " + words + " " + std::to_string(gate_timeout_ms) + "\n" +
           "goon gate\ncap gate TZ_msg msg server\n" + tasks;
  }
  static std::string service(std::string const &name, char const *mode, int phase) {
    return "task " + name + " " + phase_peer() + " " + mode + "\ncap " + name + " TZ_msg msg\nphase " +
           std::to_string(phase) + " " + name + "\n";
  }
  // Stops the task when a report holding the text arrives.
  void run(std::string const &cfg, char const *stop_task, char const *stop_at) {
    use_emulator();
    L4Re::Host::Launcher l;
    // Set before start() so that no report is missed. The kill happens inside the callback, while
    // wait_all() has yet to collect the task.
    l.on_phase([&](std::string const &line) {
      reports.push_back(line);
      if (line.find(stop_at) != std::string::npos) l.task(stop_task)->kill(SIGKILL);
    });
    std::string err;
    ASSERT_TRUE(l.load(cfg, &err)) << err;
    ASSERT_TRUE(l.start(&err)) << err;
    results = l.wait_all();
    failed = l.startup_failed();
  }
  ~Phases() { unlink(words.c_str()); }
};

TEST(LauncherPhases, GoonMessagesStartEachPhaseInOrderAndEndWithBothMarkers) {
  Phases p;
  p.run(p.config(20000, 20000,
                 Phases::service("a", "announce", 1) + Phases::service("b", "announce", 1) +
                     Phases::service("c", "announce", 0)),
        "gate", "end marker 0x55aa");
  EXPECT_FALSE(p.failed);
  EXPECT_EQ(p.reports, (std::vector<std::string>{
                           "phase 1: goon 1: started a",
                           "phase 1: goon 2: started b",
                           "phase 1: goon 3: end marker 0xaa55",
                           "phase 0: goon 1: started c",
                           "phase 0: goon 2: end marker 0x55aa",
                       }));
  // One line per goon: 0x0 when it started a task, the marker when the phase had none left. Two
  // services in phase 1 give 0x0, 0x0, 0xaa55; one in phase 0 gives 0x0, 0x55aa.
  EXPECT_EQ(lines_of(p.words), (std::vector<std::string>{"0x0", "0x0", "0xaa55", "0x0", "0x55aa"}));
  ASSERT_EQ(p.results.size(), 4u);
  // Starts at 1 because the gate in results[0] is killed at the last marker and has no normal
  // exit.
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_TRUE(p.results[i].process.exited) << p.results[i].task;
    EXPECT_EQ(p.results[i].process.status, 0) << p.results[i].task;
  }
}

TEST(LauncherPhases, EmptyPhasesEndAtTheFirstGoon) {
  Phases p;
  p.run(p.config(20000, 20000, "task x " + phase_peer() + " announce\ncap x TZ_msg msg\nphase 0 x\n"), "gate",
        "end marker 0x55aa");
  // With no task in phase 1, its first goon already brings the end marker, and the next one starts
  // x in phase 0.
  EXPECT_EQ(p.reports.front(), "phase 1: goon 1: end marker 0xaa55");
  EXPECT_EQ(lines_of(p.words), (std::vector<std::string>{"0xaa55", "0x0", "0x55aa"}));
}

TEST(LauncherPhases, APhaseOneServiceThatNeverAnnouncesItselfFailsTheStartUp) {
  Phases p;
  // The gate's 1500 ms must be longer than the launcher's 300 ms, so that the launcher is the
  // first to give up. The silent service is still running then and is killed on the failure
  // report.
  p.run(p.config(300, 1500, Phases::service("s", "silent", 1) + Phases::service("b", "announce", 1)), "s",
        "start-up failed");
  EXPECT_TRUE(p.failed);
  EXPECT_EQ(p.reports, (std::vector<std::string>{
                           "phase 1: goon 1: started s",
                           "phase 1: s did not announce itself within 300 ms: start-up failed",
                       }));
  // The gate gave up after its own time-out.
  EXPECT_EQ(lines_of(p.words), (std::vector<std::string>{"timeout"}));
  // A task that was never started still has its entry, with neither an exit nor a signal.
  ASSERT_EQ(p.results.size(), 3u);
  EXPECT_EQ(p.results[0].process.status, 1) << "the gate failed its start-up";
  EXPECT_EQ(p.results[1].process.signal, SIGKILL);
  EXPECT_EQ(p.results[2].task, "b");
  EXPECT_FALSE(p.results[2].process.exited) << "never started";
  EXPECT_EQ(p.results[2].process.signal, 0);
}

}  // namespace
