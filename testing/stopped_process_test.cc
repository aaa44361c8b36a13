/*
 * Checks the stop helpers on real forked children: a many-threaded one must stand still while the
 * guard lives and run again afterwards, and one already reaped must be reported as not stopped.
 */
#include "qv_testing/stopped_process.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A child whose threads keep counting in a shared page: once stop_process
// returns, the count must not move, however long we look.
TEST(StoppedProcess, NoThreadRunsOnceTheStopIsSeen) {
  // Mapped shared before the fork, so the parent sees the child's increments; a private page would
  // stay at 0 here.
  auto *count = static_cast<std::atomic<unsigned long> *>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(count, MAP_FAILED);
  new (count) std::atomic<unsigned long>(0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::vector<std::thread> counters;
    for (int i = 0; i < 8; ++i)
      counters.emplace_back([count] {
        for (;;) count->fetch_add(1, std::memory_order_relaxed);
      });
    // The counters loop forever, so this join holds the child until the parent's SIGKILL.
    for (auto &t : counters) t.join();
    _exit(0);
  }
  while (count->load() < 1000) std::this_thread::yield();
  {
    qv_testing::Stopped stop(child);
    ASSERT_TRUE(stop.ok());
    unsigned long at_stop = count->load();
    for (int i = 0; i < 200; ++i) {
      std::this_thread::yield();
      ASSERT_EQ(count->load(), at_stop) << "a thread ran after the stop was seen";
    }
  }
  unsigned long resumed = count->load();
  while (count->load() == resumed) std::this_thread::yield();  // the guard resumed it
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  munmap(count, 4096);
}

TEST(StoppedProcess, AProcessThatIsGoneIsNotSeenStopped) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  // The reaped child's number normally names no process, so kill fails and the 100 ms wait is not
  // entered.
  EXPECT_FALSE(qv_testing::stop_process(child, 100));
}

}  // namespace
