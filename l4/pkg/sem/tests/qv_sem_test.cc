// The semaphore client against the TZ_sem service, each as its own task:
// exclusion between two tasks, the attempts and sleeps of timed waits, and
// a task without the service.
#include <gtest/gtest.h>
#include <l4/host/launcher.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string const kPeer = QVSEM_TEST_PEER;
std::string const kServer = QVSEM_TEST_SERVER;

void use_emulator() {
#ifdef QVSEM_TEST_EMULATOR
  setenv("L4RE_EXEC_WRAPPER", QVSEM_TEST_EMULATOR, 1);
#endif
}

// Runs the service and the given client tasks; returns each client's exit
// status once all have ended, then stops the service.
std::vector<int> run_clients(std::vector<std::string> const &clients, bool with_sem = true) {
  use_emulator();
  std::string cfg = "gate sem\ntask semd " + kServer + "\ncap semd TZ_sem sem server\n";
  for (size_t i = 0; i < clients.size(); ++i) {
    std::string name = "c" + std::to_string(i);
    cfg += "task " + name + " " + kPeer + " " + clients[i] + "\n";
    if (with_sem) cfg += "cap " + name + " TZ_sem sem\n";
  }
  L4Re::Host::Launcher l;
  std::string err;
  EXPECT_TRUE(l.load(cfg, &err)) << err;
  EXPECT_TRUE(l.start(&err)) << err;
  std::vector<int> status;
  for (size_t i = 0; i < clients.size(); ++i) {
    L4Re::Host::Task_process::Exit how;
    EXPECT_EQ(l.task("c" + std::to_string(i))->wait(-1, &how), 0);
    status.push_back(how.exited ? how.status : 1000 + how.signal);
  }
  l.task("semd")->kill(SIGKILL);
  l.wait_all();
  return status;
}

TEST(QvSem, TwoTasksContendingForOneNameNeverHoldItTogether) {
  char path[] = "/tmp/qvsem_excl_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  constexpr int kRounds = 150;
  auto st = run_clients({"exclusion " + std::string(path) + " " + std::to_string(kRounds),
                         "exclusion " + std::string(path) + " " + std::to_string(kRounds)});
  EXPECT_EQ(st, (std::vector<int>{0, 0}));
  auto *shared = static_cast<int *>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  ASSERT_NE(shared, MAP_FAILED);
  EXPECT_EQ(shared[1], 2 * kRounds) << "no increment was lost inside the lock";
  munmap(shared, 4096);
  close(fd);
  unlink(path);
}

TEST(QvSem, TimedWaitsMakeTheirAttemptsAndSleeps) {
  EXPECT_EQ(run_clients({"timeouts"}), std::vector<int>{0});
}

TEST(QvSem, EveryCallFailsWithoutTheService) {
  EXPECT_EQ(run_clients({"nosem"}, false), std::vector<int>{0});
}

}  // namespace
