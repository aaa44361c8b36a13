// scripts/run and its steps before anything is built: a second run of one
// checkout while the first (or what it started) still runs is refused and
// leaves the first's files alone; a checkout path the TEE's configuration
// cannot carry is refused before anything starts, naming the character;
// the platform self-test step says why when the armhf tree is missing.
// Each case runs the real scripts in a scratch copy of the checkout whose
// scripts/setup is a double: it stands for the first run's long setup and
// build, holding still until the test lets it go.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "serving_tee.h"

namespace {

namespace fs = std::filesystem;

using serving_tee::read_file;
using serving_tee::shell;

// A single-quoted shell word.
std::string sh_word(std::string const &text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The setup double. The first run to call it says so on the FIFO "ready",
// starts a process of its own in a session of its own (as a TEE left
// serving is; its pid goes to "helper.pid"), and holds still until a line
// arrives on the FIFO "release"; every later call ends at once. Each
// exits 1, so a run ends at its setup.
constexpr char kSetupDouble[] = R"(#!/usr/bin/env bash
here=$(cd "$(dirname "$0")/.." && pwd)
if mkdir "$here/first" 2>/dev/null; then
  setsid sleep infinity < /dev/null > /dev/null 2>&1 &
  echo $! > "$here/helper.pid"
  echo ready > "$here/ready"
  read -r _ < "$here/release"
fi
exit 1
)";

class Runner : public ::testing::Test {
 protected:
  // A scratch checkout below a folder whose name ends in tail: the runner,
  // its path check and the setup double.
  void make_checkout(std::string const &tail) {
    char tmpl[] = "/tmp/run_runner_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    scratch_ = tmpl;
    root_ = scratch_ + "/check" + tail;
    fs::create_directories(root_ + "/scripts/run.d");
    fs::copy_file(RUN_SOURCE_DIR "/scripts/run", root_ + "/scripts/run");
    fs::copy_file(RUN_SOURCE_DIR "/scripts/run.d/tee-paths.bash", root_ + "/scripts/run.d/tee-paths.bash");
    std::ofstream(root_ + "/scripts/setup") << kSetupDouble;
    ASSERT_EQ(chmod((root_ + "/scripts/setup").c_str(), 0755), 0);
  }
  void TearDown() override {
    std::string helper = scratch_.empty() ? "" : read_file(root_ + "/helper.pid");
    if (atoi(helper.c_str()) > 1) kill(atoi(helper.c_str()), SIGKILL);
    if (first_ > 0) {
      kill(first_, SIGKILL);
      waitpid(first_, nullptr, 0);
    }
    std::error_code ec;
    if (!scratch_.empty()) fs::remove_all(scratch_, ec);
  }
  // A run of the scratch checkout's runner to its end.
  std::pair<int, std::string> run() { return shell("bash " + sh_word(root_ + "/scripts/run")); }

  std::string scratch_, root_;
  pid_t first_ = -1;
};

TEST_F(Runner, ASecondRunIsRefusedWhileTheFirstOrWhatItStartedRuns) {
  make_checkout("out");
  ASSERT_EQ(mkfifo((root_ + "/ready").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((root_ + "/release").c_str(), 0600), 0);
  // The first run's files: the TEE it serves names its process group here.
  fs::create_directories(root_ + "/build/run/tee");
  std::ofstream(root_ + "/build/run/tee/serving.pid") << "4242\n";

  first_ = fork();
  if (first_ == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("bash", "bash", (root_ + "/scripts/run").c_str(), "--serve", (char *)nullptr);
    _exit(127);
  }
  ASSERT_GT(first_, 0);
  // The first run is in its setup once the double says so.
  EXPECT_EQ(read_file(root_ + "/ready"), "ready\n");

  auto [rc, out] = run();
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out.rfind("run: refused: another scripts/run of this checkout is running", 0), 0u) << out;
  EXPECT_EQ(read_file(root_ + "/build/run/tee/serving.pid"), "4242\n") << "the first run's files stay";

  // The first run ends; the process it started still holds the lock.
  std::ofstream(root_ + "/release") << "go\n";
  int status = 0;
  ASSERT_EQ(waitpid(first_, &status, 0), first_);
  first_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  auto [rc2, out2] = run();
  EXPECT_EQ(rc2, 1);
  EXPECT_EQ(out2.rfind("run: refused: another scripts/run", 0), 0u) << out2;

  // Once nothing of the first run lives, a run goes ahead (to the double).
  pid_t helper = pid_t(atoi(read_file(root_ + "/helper.pid").c_str()));
  ASSERT_GT(helper, 1);
  ASSERT_EQ(kill(helper, SIGKILL), 0);
  // Gone for good once the lock is free: flock waits for that, no sleep.
  ASSERT_EQ(shell("flock " + sh_word(root_ + "/build/run.lock") + " true").first, 0);
  auto [rc3, out3] = run();
  EXPECT_EQ(rc3, 1);
  EXPECT_EQ(out3, "run: failed: setup (scripts/setup)\n");
}

TEST_F(Runner, APathTheTeeCannotCarryIsRefusedBeforeAnythingStarts) {
  struct {
    char const *tail;  // ends the checkout's folder name
    char const *named;
  } const cases[] = {
      {"a space/out", "a space"},         {"#1", "'#'"},           {"a|b", "'|'"},
      {"a&b", "'&'"},                     {"a\\b", "'\\'"},        {"a\tb", "a tab"},
      {"a\nb", "a line break"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.named);
    make_checkout(c.tail);
    auto [rc, out] = run();
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(out, "run: the checkout (" + root_ + ") holds " + c.named +
                       ", which the TEE's configuration cannot carry; use a path without it\n");
    EXPECT_FALSE(fs::exists(root_ + "/build")) << "nothing started";
    EXPECT_FALSE(fs::exists(root_ + "/first")) << "setup did not run";
    TearDown();
    scratch_.clear();
  }
}

TEST(RunSteps, TheTeeBootRefusesARunFolderItCannotCarry) {
  char tmpl[] = "/tmp/run_steps_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string run = std::string(tmpl) + "/build #2";
  auto [rc, out] = shell("cd " RUN_SOURCE_DIR " && QV_BUILD_ARMHF=" + sh_word(tmpl) + " QV_RUN_DIR=" + sh_word(run) +
                         " bash scripts/run.d/20-tee-boot.sh");
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out, "run: the run folder (" + run + ") holds a space, which the TEE's configuration cannot carry; "
                 "use a path without it\n");
  EXPECT_FALSE(fs::exists(run)) << "nothing made";
  std::error_code ec;
  fs::remove_all(tmpl, ec);
}

TEST(RunSteps, ThePlatformSelfTestSaysWhenTheArmhfTreeIsMissing) {
  char tmpl[] = "/tmp/run_steps_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  auto [rc, out] = shell("cd " RUN_SOURCE_DIR " && QV_BUILD_ARMHF=" + sh_word(tmpl) +
                         " bash scripts/run.d/10-platform-selftest.sh");
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out, "run: the armhf platform self-test is not built (" + std::string(tmpl) +
                     "/platform/selftest/platform_selftest)\n");
  std::error_code ec;
  fs::remove_all(tmpl, ec);
}

}  // namespace
