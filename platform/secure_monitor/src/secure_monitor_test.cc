#include "secure_monitor.h"
#include "secure_monitor_testing.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {

uint32_t Call(uint32_t fid, uint32_t *word = nullptr) {
  secure_monitor_regs regs = {};
  regs.r[0] = fid;
  const uint32_t status = secure_monitor_call(&regs);
  EXPECT_EQ(status, regs.r[0]);
  if (word != nullptr) *word = regs.r[4];
  return status;
}

TEST(SecureMonitor, EntropyCallReturnsChangingWords) {
  std::set<uint32_t> words;
  for (int i = 0; i < 16; ++i) {
    uint32_t w = 0;
    ASSERT_EQ(Call(SMC_GET_ENTROPY, &w), SMC_RET_SUCCESS);
    words.insert(w);
  }
  // 16 draws of 32 bits colliding down to few values means no randomness.
  EXPECT_GE(words.size(), 15u);
}

std::vector<uint32_t> EntropyWords(size_t count) {
  std::vector<uint32_t> words(count);
  for (uint32_t &w : words) EXPECT_EQ(Call(SMC_GET_ENTROPY, &w), SMC_RET_SUCCESS);
  return words;
}

size_t Distinct(const std::vector<uint32_t> &words) {
  return std::set<uint32_t>(words.begin(), words.end()).size();
}

// Words keep coming, all different, well past what one refill of the
// stand-in holds (a page of 1023 words).
TEST(SecureMonitor, EntropyWordsStayFreshPastOneRefill) {
  const std::vector<uint32_t> words = EntropyWords(3000);
  // 3000 random 32-bit words collide with a chance of about 1 in 1000.
  EXPECT_GE(Distinct(words), 2998u);
}

// A forked child must not hand out the words its parent hands out next
// (two processes seeding generators from the same words).
TEST(SecureMonitor, ForkedChildDrawsOtherWordsThanItsParent) {
  EntropyWords(1);  // the parent has words in store now
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);  // a child that hangs ends, and the test fails
    close(fds[0]);
    std::vector<uint32_t> words(64);
    for (uint32_t &w : words) {
      if (Call(SMC_GET_ENTROPY, &w) != SMC_RET_SUCCESS) _exit(2);
    }
    const ssize_t n = static_cast<ssize_t>(words.size() * sizeof(uint32_t));
    _exit(write(fds[1], words.data(), n) == n ? 0 : 3);
  }
  close(fds[1]);
  std::vector<uint32_t> mine = EntropyWords(64);
  std::vector<uint32_t> theirs(64);
  size_t got = 0;
  const size_t want = theirs.size() * sizeof(uint32_t);
  pollfd pfd = {fds[0], POLLIN, 0};
  while (got < want && poll(&pfd, 1, 10000) == 1) {
    const ssize_t n = read(fds[0], reinterpret_cast<char *>(theirs.data()) + got, want - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(got, want);
  mine.insert(mine.end(), theirs.begin(), theirs.end());
  EXPECT_EQ(Distinct(mine), mine.size());
}

// Fork handlers hold the store's lock across fork: a child forked while
// other threads draw words can still draw its own.
TEST(SecureMonitor, ChildForkedWhileThreadsDrawCanDraw) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> drawers;
  for (int i = 0; i < 4; ++i) {
    drawers.emplace_back([&stop] {
      while (!stop.load()) {
        uint32_t w;
        Call(SMC_GET_ENTROPY, &w);
      }
    });
  }
  std::vector<pid_t> children;
  for (int i = 0; i < 20; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      alarm(10);  // a child stuck on the lock ends, and the test fails
      uint32_t w;
      _exit(Call(SMC_GET_ENTROPY, &w) == SMC_RET_SUCCESS ? 0 : 2);
    }
    if (child > 0) children.push_back(child);
  }
  stop = true;
  for (std::thread &t : drawers) t.join();
  ASSERT_EQ(children.size(), 20u);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

TEST(SecureMonitor, UnknownFunctionAndNullRegisters) {
  EXPECT_EQ(Call(0xB2000033u), SMC_RET_UNKNOWN);
  EXPECT_EQ(Call(0), SMC_RET_UNKNOWN);
  EXPECT_EQ(secure_monitor_call(nullptr), SMC_RET_UNKNOWN);
}

TEST(SecureMonitor, ScriptedFailuresFollowTheScript) {
  secure_monitor_test_script_failures(SMC_GET_ENTROPY, 2, 3);
  std::vector<uint32_t> got;
  for (int i = 0; i < 7; ++i) got.push_back(Call(SMC_GET_ENTROPY));
  const std::vector<uint32_t> want = {SMC_RET_SUCCESS, SMC_RET_SUCCESS, SMC_RET_FAILED,
                                      SMC_RET_FAILED,  SMC_RET_FAILED,  SMC_RET_SUCCESS,
                                      SMC_RET_SUCCESS};
  EXPECT_EQ(got, want);

  // A script for another identifier leaves the entropy call alone.
  secure_monitor_test_script_failures(0x12345678u, 0, 5);
  EXPECT_EQ(Call(SMC_GET_ENTROPY), SMC_RET_SUCCESS);
  secure_monitor_test_script_failures(0, 0, 0);
}

}  // namespace
