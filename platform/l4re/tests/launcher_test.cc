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

namespace {

std::string peer() { return L4RE_TEST_PEER; }

void use_emulator() {
#ifdef L4RE_TEST_EMULATOR
  setenv("L4RE_EXEC_WRAPPER", L4RE_TEST_EMULATOR, 1);
#endif
}

TEST(Launcher, ClientFindsServerObjectsByName) {
  use_emulator();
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
  };
  for (auto const &c : cases) {
    L4Re::Host::Launcher l;
    std::string err;
    EXPECT_FALSE(l.load(c.text, &err)) << c.text;
    EXPECT_EQ(err, c.error);
  }
  L4Re::Host::Launcher l;
  std::string err;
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
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

}  // namespace
