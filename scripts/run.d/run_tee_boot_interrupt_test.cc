// Ctrl-C while step 1 boots the TEE: the terminal interrupts the step's
// process group, and the runner stops what the step's serving.pid names.
// The TEE's tasks live in a session of their own, out of reach of the
// interrupt, so the step must name their group before it can be
// interrupted; afterwards no process of this TEE (each names the run's
// folder on its command line) is left.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "serving_tee.h"

namespace {

using serving_tee::read_file;

// The live processes whose command line names text (zombies have none).
std::string processes_naming(std::string const &text) {
  std::string found;
  DIR *d = opendir("/proc");
  while (dirent *e = d ? readdir(d) : nullptr) {
    if (atoi(e->d_name) <= 0) continue;
    std::string cmdline = read_file("/proc/" + std::string(e->d_name) + "/cmdline");
    if (cmdline.find(text) != std::string::npos) found += std::string(e->d_name) + " ";
  }
  if (d) closedir(d);
  return found;
}

TEST(TeeBootInterrupted, ACtrlCDuringTheBootLeavesNoTeeProcess) {
  char tmpl[] = "/tmp/run_tee_int_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string run = tmpl;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t step = fork();
  if (step == 0) {
    setpgid(0, 0);  // the terminal's foreground group, as the runner's is
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    std::string cmd = "cd '" RUN_SOURCE_DIR "' && QV_BUILD_ARMHF='" RUN_BUILD_ARMHF "' QV_RUN_DIR='" + run +
                      "' QV_SERVE=0 QV_TEE_KEEP=0 exec bash scripts/run.d/20-tee-boot.sh";
    execl("/bin/bash", "bash", "-c", cmd.c_str(), (char *)nullptr);
    _exit(127);
  }
  ASSERT_GT(step, 0);
  setpgid(step, step);
  close(out[1]);
  // The step says it boots the TEE right before it starts the launcher;
  // the interrupt comes once the launcher runs (its command line names the
  // run's configuration), while the step waits for the boot.
  std::string said;
  char c;
  while (said.find("run: booting the TEE") == std::string::npos && read(out[0], &c, 1) == 1) said += c;
  ASSERT_NE(said.find("run: booting the TEE"), std::string::npos) << said;
  std::string const config = run + "/tee/tee.cfg";
  for (int checks = 0; checks < 600 && processes_naming(config).empty(); ++checks) usleep(100000);
  ASSERT_NE(processes_naming(config), "") << "the launcher did not start";
  ASSERT_EQ(kill(-step, SIGINT), 0);
  // The step ends: at the interrupt, or (one held off) after its boot.
  while (read(out[0], &c, 1) == 1) {
  }
  close(out[0]);
  ASSERT_EQ(waitpid(step, nullptr, 0), step);

  // What the runner's interrupt handler does.
  int pgid = atoi(read_file(run + "/tee/serving.pid").c_str());
  if (pgid > 1) kill(-pgid, SIGTERM);
  // Every process of this TEE ends. One nobody stopped would run on: after
  // a generous bound the survivors are named and killed.
  std::string left = processes_naming(run);
  for (int checks = 0; checks < 600 && !left.empty(); ++checks) {
    usleep(100000);
    left = processes_naming(run);
  }
  EXPECT_EQ(left, "") << "still running after the interrupt";
  // The survivors' whole groups go, the tasks that name no folder too.
  for (size_t at = 0; at < left.size();) {
    size_t end = left.find(' ', at);
    pid_t group = getpgid(pid_t(atoi(left.c_str() + at)));
    if (group > 1) kill(-group, SIGKILL);
    at = end == std::string::npos ? left.size() : end + 1;
  }
  system(("rm -rf '" + run + "'").c_str());
}

}  // namespace
