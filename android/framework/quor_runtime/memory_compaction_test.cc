// Compaction: which areas get which advice, that they are the areas of the
// process the pidfd holds, the batches handed to the kernel, the early stop
// on a failed page-out, and the reclaim node once the kernel lacks
// process_madvise.
#include "memory_compaction.h"

#include <android-base/file.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "kernel_calls.h"

namespace quor_runtime {
namespace {

struct MadviseCall {
  int advice;
  size_t count;
  uint64_t first_start;
  bool operator==(const MadviseCall& o) const {
    return advice == o.advice && count == o.count && first_start == o.first_start;
  }
};

std::vector<MadviseCall> g_calls;
int g_fail_advice = 0;  // advice whose calls fail
int g_fail_errno = 0;

// Pid reuse: the maps a later process brings to /proc/4242 the moment the
// pidfd is opened (empty: none), and whether the process behind the pidfd
// has exited since.
std::string g_maps_path;
std::string g_maps_at_open;
bool g_gone = false;

int FakePidfdOpen(pid_t pid, unsigned int) {
  if (pid != 4242) return errno = ESRCH, -1;
  if (!g_maps_at_open.empty()) android::base::WriteStringToFile(g_maps_at_open, g_maps_path);
  return dup(0);
}

int FakePidfdSendSignal(int, int sig, siginfo_t*, unsigned int) {
  if (sig != 0) return errno = EINVAL, -1;
  return g_gone ? (errno = ESRCH, -1) : 0;
}

ssize_t FakeMadvise(int, const iovec* vec, size_t count, int advice, unsigned int) {
  g_calls.push_back({advice, count, reinterpret_cast<uintptr_t>(vec[0].iov_base)});
  if (advice == g_fail_advice) {
    errno = g_fail_errno;
    return -1;
  }
  ssize_t bytes = 0;
  for (size_t i = 0; i < count; ++i) bytes += static_cast<ssize_t>(vec[i].iov_len);
  return bytes;
}

class CompactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KernelCalls calls = kernel_calls();
    calls.pidfd_open = FakePidfdOpen;
    calls.pidfd_send_signal = FakePidfdSendSignal;
    calls.process_madvise = FakeMadvise;
    previous_ = SetKernelCallsForTest(calls);
    g_calls.clear();
    g_fail_advice = 0;
    g_maps_at_open.clear();
    g_gone = false;
    ResetReclaimFallbackForTest();
    proc_ = std::string(root_.path) + "/4242";
    g_maps_path = proc_ + "/maps";
    ASSERT_EQ(mkdir(proc_.c_str(), 0755), 0);
    ASSERT_TRUE(android::base::WriteStringToFile("", proc_ + "/reclaim"));
  }
  void TearDown() override { SetKernelCallsForTest(previous_); }

  void WriteMaps(const std::string& maps) {
    ASSERT_TRUE(android::base::WriteStringToFile(maps, proc_ + "/maps"));
  }
  std::string Reclaim() {
    std::string text;
    android::base::ReadFileToString(proc_ + "/reclaim", &text);
    return text;
  }

  TemporaryDir root_;
  std::string proc_;
  KernelCalls previous_{};
};

// Four areas: file-backed private, anonymous private, file-backed shared,
// anonymous shared.
constexpr char kMaps[] =
    "1000-3000 r-xp 00000000 08:01 1234 /system/lib/libc.so\n"
    "3000-4000 rw-p 00000000 00:00 0 [heap]\n"
    "5000-6000 rw-s 00000000 08:01 99 /dev/ashmem/x\n"
    "7000-9000 rw-s 00000000 00:00 0\n";

TEST_F(CompactionTest, AdviceByFlags) {
  struct Case {
    const char* what;
    int flags;
    std::vector<MadviseCall> calls;
  };
  const Case cases[] = {
      {"flags 0 does nothing", 0, {}},
      {"flags 4 does nothing", 4, {}},
      {"file: private file pages cold", 1, {{kAdviceCold, 1, 0x1000}}},
      {"anon: private anonymous pages out", 2, {{kAdvicePageout, 1, 0x3000}}},
      {"all: anonymous out, the rest cold", 3,
       {{kAdvicePageout, 1, 0x3000}, {kAdviceCold, 3, 0x1000}}},
  };
  WriteMaps(kMaps);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_calls.clear();
    CompactProcess(root_.path, 4242, c.flags);
    EXPECT_EQ(g_calls, c.calls);
    EXPECT_EQ(Reclaim(), "");
  }
}

// The advice reaches the process the pidfd holds, with that process's areas
// only: never the areas of an earlier holder of the pid, never when it exits
// while its maps are read.
TEST_F(CompactionTest, AdviceFollowsThePidfdsProcess) {
  struct Case {
    const char* what;
    const char* maps_at_open;
    bool gone;
    std::vector<MadviseCall> calls;
  };
  const Case cases[] = {
      {"pid reused before the pidfd was taken: the new process's areas",
       "a000-c000 rw-p 00000000 00:00 0 [heap]\n", false, {{kAdvicePageout, 1, 0xa000}}},
      {"gone while its maps were read: nothing", "", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteMaps(kMaps);
    g_calls.clear();
    g_maps_at_open = c.maps_at_open;
    g_gone = c.gone;
    CompactProcess(root_.path, 4242, kCompactAnon);
    EXPECT_EQ(g_calls, c.calls);
    EXPECT_FALSE(UsesReclaimNode());
    EXPECT_EQ(Reclaim(), "");
  }
}

TEST_F(CompactionTest, BatchesOf1024) {
  std::vector<MemoryArea> areas;
  for (uint64_t i = 0; i < 2500; ++i) areas.push_back({i * 0x2000, i * 0x2000 + 0x1000, 0, false});
  EXPECT_EQ(CompactMemory(areas, 4242, kAdvicePageout), 2500 * 0x1000);
  const std::vector<MadviseCall> expected = {{kAdvicePageout, 1024, 0},
                                             {kAdvicePageout, 1024, 1024 * 0x2000},
                                             {kAdvicePageout, 452, 2048 * 0x2000}};
  EXPECT_EQ(g_calls, expected);
  EXPECT_EQ(CompactMemory({}, 4242, kAdviceCold), 0);
  EXPECT_EQ(CompactMemory(areas, 77, kAdviceCold), -ESRCH);
}

TEST_F(CompactionTest, FailedPageoutSkipsColdAndOnlyEnosysFallsBack) {
  WriteMaps(kMaps);
  g_fail_advice = kAdvicePageout;
  g_fail_errno = EPERM;
  CompactProcess(root_.path, 4242, 3);
  EXPECT_EQ(g_calls, (std::vector<MadviseCall>{{kAdvicePageout, 1, 0x3000}}));
  EXPECT_FALSE(UsesReclaimNode());
  EXPECT_EQ(Reclaim(), "");

  // A kernel without process_madvise: the reclaim node from now on, without
  // reading the maps again.
  g_fail_errno = ENOSYS;
  g_calls.clear();
  CompactProcess(root_.path, 4242, 3);
  EXPECT_TRUE(UsesReclaimNode());
  EXPECT_EQ(Reclaim(), "all");
  ASSERT_EQ(unlink((proc_ + "/maps").c_str()), 0);
  ASSERT_TRUE(android::base::WriteStringToFile("", proc_ + "/reclaim"));
  g_calls.clear();
  CompactProcess(root_.path, 4242, 2);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(Reclaim(), "anon");
}

}  // namespace
}  // namespace quor_runtime
