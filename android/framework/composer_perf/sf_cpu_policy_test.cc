// Drives the policy through the compositor's C entry points with a scripted
// frame-tracking driver and scheduler behind the kernel seam.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cutils/properties.h>
#include <gtest/gtest.h>

#include "composer_perf/lnrr_record.h"
#include "composer_perf/sf_cpu_kernel.h"
#include "composer_perf/sf_cpu_policy.h"

namespace android {
namespace {

constexpr int kNodeFd = 42;

struct Applied {
  pid_t tid;
  uint32_t utilMin;
  uint64_t flags;
  uint32_t size;
};

// Scripted driver answers and recorded requests.
class FakeKernel : public SfCpuKernel {
 public:
  // The driver's answer to the next frame end queries.
  int64_t cpuTime = 0;
  int32_t area = 0;
  std::vector<int32_t> deps;
  int64_t queryNs = 1000;
  int queryResult = 0;
  bool nodeMissing = false;
  bool cpusets = false;

  int openNode(const char* path) override {
    std::lock_guard<std::mutex> lock(mutex);
    openedPath = path;
    return nodeMissing ? -1 : kNodeFd;
  }
  void closeNode(int fd) override {
    std::lock_guard<std::mutex> lock(mutex);
    closed.push_back(fd);
  }
  int ioctlNode(int fd, unsigned long request, void* arg) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (fd != kNodeFd) return -1;
    auto* record = static_cast<LnrrRecord*>(arg);
    if (request == kLnrrFrameStart) {
      starts.push_back(*record);
      return 0;
    }
    queries.push_back(*record);
    policyTid = gettid();
    now += queryNs;
    record->cpuTime = cpuTime;
    record->area = area;
    const int capacity = record->depCount;
    record->depCount = static_cast<int32_t>(deps.size());
    auto* list = reinterpret_cast<int32_t*>(static_cast<uintptr_t>(record->depList));
    for (int i = 0; i < capacity && i < static_cast<int>(deps.size()); ++i) list[i] = deps[i];
    return queryResult;
  }
  int getSchedAttr(pid_t tid, SchedAttr* attr) override {
    std::lock_guard<std::mutex> lock(mutex);
    *attr = SchedAttr{};
    attr->sched_util_min = utilMin[tid];
    attr->sched_util_max = 1024;
    return 0;
  }
  int setSchedAttr(pid_t tid, SchedAttr* attr) override {
    std::lock_guard<std::mutex> lock(mutex);
    applied.push_back({tid, attr->sched_util_min, attr->sched_flags, attr->size});
    utilMin[tid] = attr->sched_util_min;
    return 0;
  }
  bool cpusetsEnabled() override { return cpusets; }
  int setCpusetPolicy(pid_t tid, int policy) override {
    std::lock_guard<std::mutex> lock(mutex);
    moves.emplace_back(tid, policy);
    return 0;
  }
  int64_t monotonicNs() override {
    std::lock_guard<std::mutex> lock(mutex);
    return now;
  }
  bool traceEnabled() override { return true; }
  void traceBegin(const char* name) override {
    std::lock_guard<std::mutex> lock(mutex);
    slices[gettid()].push_back(name);
  }
  void traceEnd() override {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string>& open = slices[gettid()];
    // Only the policy thread runs queued tasks.
    if (open.back() == "notifyResetCalculation") policyTid = gettid();
    ++ended[open.back()];
    done.notify_all();
    open.pop_back();
  }
  void traceCounter(const char* name, int64_t value) override {
    std::lock_guard<std::mutex> lock(mutex);
    counters[name] = value;
  }

  // Waits until n trace slices of that name have ended in all (the policy
  // thread ends "frameEndTask" when a frame's calculation is done).
  void WaitSlices(const std::string& name, int n) {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return ended[name] >= n; }))
        << name;
  }
  std::vector<Applied> TakeApplied() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(applied, {});
  }
  void SetNow(int64_t value) {
    std::lock_guard<std::mutex> lock(mutex);
    now = value;
  }

  std::mutex mutex;
  std::condition_variable done;
  std::map<std::string, int> ended;
  int64_t now = 0;
  pid_t policyTid = 0;
  std::string openedPath;
  std::vector<int> closed;
  std::vector<LnrrRecord> starts;
  std::vector<LnrrRecord> queries;
  std::vector<Applied> applied;
  std::vector<std::pair<pid_t, int>> moves;
  std::map<pid_t, uint32_t> utilMin;
  std::map<pid_t, std::vector<std::string>> slices;
  std::map<std::string, int64_t> counters;
};

class ScriptedMeas : public PerfMeas {
 public:
  bool up = false;
  bool down = false;
  std::vector<std::vector<int64_t>> upCalls, downCalls;
  bool measurePowerUp(int64_t start, int64_t end, int64_t threshold) override {
    upCalls.push_back({start, end, threshold});
    return up;
  }
  bool measurePowerDown(int64_t start, int64_t end, int64_t threshold) override {
    downCalls.push_back({start, end, threshold});
    return down;
  }
};

constexpr int64_t k60Hz = 16666666;
constexpr int32_t kReTid = 7001;
constexpr int32_t kHwcTid = 7002;
constexpr int64_t kFrameGap = 200000000;  // longer than both windows

// One policy over a fake kernel and a property store of its own.
using Tunables = std::vector<std::pair<std::string, std::string>>;

class Harness {
 public:
  explicit Harness(const Tunables& tunables = {}) {
    char dir[] = "/tmp/sfcpu_props.XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
    setenv("QV_PROPERTY_ROOT", root_.c_str(), 1);
    for (const auto& [leaf, value] : tunables) {
      EXPECT_EQ(property_set(("vendor.debug.sf.cpupolicy." + leaf).c_str(), value.c_str()), 0);
    }
    setSfCpuKernel(&kernel);
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;
  ~Harness() {
    if (policy != nullptr) destroySfCpuPolicy(policy);
    setSfCpuKernel(nullptr);
    unsetenv("QV_PROPERTY_ROOT");
    std::filesystem::remove_all(root_);
  }
  // Creates the policy and waits until its thread has applied the config.
  void Create(int64_t target, int32_t reason = 1) {
    policy = createSfCpuPolicy();
    ASSERT_NE(policy, nullptr);
    SfCpuPolicy::Config config(100000000, 10, 100000000, 5);
    config.targetTime = target;
    config.reTid = kReTid;
    config.reason = reason;
    setupConfig(policy, &config, false);
    notifyHwcHwbinderTid(policy, kHwcTid);
    policy->notifyResetCalculationTask(0);
    kernel.WaitSlices("notifyResetCalculation", 1);
  }
  // One frame of elapsed ns started at start; the clock reads its end time
  // when the driver is asked.
  void Frame(long id, int64_t start, int64_t elapsed, bool fg = false, bool clear = false) {
    notifyFrameStart(policy, start, id, false);
    notifyClearCorrection(policy, id, clear, fg);
    kernel.SetNow(start + elapsed);
    notifyFrameEnd(policy, start + elapsed, id, false);
    kernel.WaitSlices("frameEndTask", ++frames_);
  }
  std::vector<pid_t> AllTids() const {
    return {getpid(), kReTid, kernel.policyTid, kHwcTid};
  }

  FakeKernel kernel;
  SfCpuPolicy* policy = nullptr;

 private:
  std::string root_;
  int frames_ = 0;
};

// The uclamp value one frame applies, and to which threads.
TEST(SfCpuPolicyTest, FrameIndexFromDriverAnswer) {
  struct Case {
    const char* what;
    int64_t target;
    Tunables tunables;
    int64_t cpuTime;
    int32_t area;
    int64_t queryNs;
    int64_t elapsed;
    int expected;  // -1: nothing applied
    std::vector<int32_t> deps = {};
  };
  const Case cases[] = {
      // 2000 x 1,024,000 x 8 ms / (10.001 ms x 13,333,333) = 122.87
      {"cpu-time formula", k60Hz, {}, 8000000, 2000, 1000, 10000000, 122},
      {"area formula", k60Hz, {{"cpu_time", "0"}}, 8000000, 2000, 1000, 10000000, 153},
      {"clamped to the upper bound", k60Hz, {}, 10000000, 100000, 1000, 10000000, 380},
      {"tunable upper bound", k60Hz, {{"upbound_uclamp_min", "200"}}, 10000000, 100000, 1000,
       10000000, 200},
      {"raised to min_60 above 11 ms", k60Hz, {}, 1000, 1, 1000, 10000000, 40},
      {"raised to min_90 at 11 ms", 11000000, {}, 1000, 1, 1000, 10000000, 55},
      {"raised to 70 at 8 ms", 8000000, {}, 1000, 1, 1000, 10000000, 70},
      {"tunable min_60", k60Hz, {{"min_60", "90"}}, 1000, 1, 1000, 10000000, 90},
      {"slow query is not trusted", k60Hz, {}, 8000000, 2000, 2000000, 10000000, 40},
      {"no cpu time applies nothing", k60Hz, {}, 0, 2000, 1000, 10000000, -1},
      {"cpu time over a zero elapsed time", k60Hz, {}, 8000000, 2000, 1000, -1000, 40},
      {"long frame does not overflow", k60Hz, {}, 4000000000, 2000000000, 1000, 4000000000,
       380},
      {"dependency threads, at most five", k60Hz, {{"sf_only", "0"}}, 8000000, 2000, 1000,
       10000000, 122, {11, 12, 13, 14, 15, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h(c.tunables);
    h.kernel.cpuTime = c.cpuTime;
    h.kernel.area = c.area;
    h.kernel.queryNs = c.queryNs;
    h.kernel.deps = c.deps;
    h.Create(c.target);
    h.Frame(1, 1000000000, c.elapsed);
    const std::vector<Applied> applied = h.kernel.TakeApplied();
    if (c.expected < 0) {
      EXPECT_TRUE(applied.empty());
    } else {
      std::vector<pid_t> tids;
      for (const Applied& a : applied) {
        EXPECT_EQ(a.utilMin, static_cast<uint32_t>(c.expected)) << a.tid;
        EXPECT_EQ(a.flags, 0x38u);
        EXPECT_EQ(a.size, 56u);
        tids.push_back(a.tid);
      }
      const std::vector<pid_t> expected =
          c.deps.empty() ? h.AllTids() : std::vector<pid_t>{11, 12, 13, 14, 15};
      EXPECT_EQ(tids, expected);
    }
    ASSERT_EQ(h.kernel.starts.size(), 1u);
    EXPECT_EQ(h.kernel.starts[0].pid, getpid());
    EXPECT_EQ(h.kernel.starts[0].frameId, 1);
    ASSERT_EQ(h.kernel.queries.size(), 1u);
    EXPECT_EQ(h.kernel.queries[0].pid, getpid());
    EXPECT_EQ(h.kernel.queries[0].frameId, 1);
    EXPECT_EQ(h.kernel.queries[0].depCount, kLnrrMaxDeps);
  }
}

// Notifications on a frame and the HW check change what the frame applies.
TEST(SfCpuPolicyTest, FrameNotificationsAndHwCheck) {
  struct Case {
    const char* what;
    Tunables tunables;
    int32_t reason;
    int64_t cpuTime;
    bool reset;
    uint32_t expected;
    int64_t hwTooLong;
  };
  const Case cases[] = {
      {"plain frame", {}, 1, 8000000, false, 122, 0},
      {"reset notified, reason 1: lowbound_uclamp_min", {}, 1, 8000000, true, 70, 0},
      {"reset notified, reason 3: min_30_vxl", {{"min_30_vxl", "33"}}, 3, 8000000, true, 33, 0},
      {"reset notified, reason 6: fixed 70", {{"lowbound_uclamp_min", "90"}}, 6, 8000000, true,
       70, 0},
      {"reset notified applies without cpu time", {}, 1, 0, true, 70, 0},
      {"non-CPU part over hw_time_ignore", {{"hw_time_ignore", "1000000"}}, 1, 8000000, false,
       122, 1},
      {"non-CPU part within hw_time_ignore", {{"hw_time_ignore", "3000000"}}, 1, 8000000, false,
       122, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h(c.tunables);
    h.kernel.cpuTime = c.cpuTime;
    h.kernel.area = 2000;
    h.Create(k60Hz, c.reason);
    notifyFrameStart(h.policy, 1000000000, 1, false);
    if (c.reset) notifyResetCalculation(h.policy, 1);
    h.kernel.SetNow(1010000000);
    notifyFrameEnd(h.policy, 1010000000, 1, false);
    h.kernel.WaitSlices("frameEndTask", 1);
    const std::vector<Applied> applied = h.kernel.TakeApplied();
    ASSERT_EQ(applied.size(), 4u);
    EXPECT_EQ(applied[0].utilMin, c.expected);
    EXPECT_EQ(h.kernel.counters["SfCpu_HwTooLong"], c.hwTooLong);
  }
}

// Corrections from the host's measurements, bounded by the tunables.
TEST(SfCpuPolicyTest, CorrectionFollowsMeasurements) {
  Harness h;
  ScriptedMeas meas;
  h.kernel.cpuTime = 8000000;
  h.kernel.area = 2000;  // base index 122
  h.Create(k60Hz);
  setupPerfMeas(h.policy, &meas);
  struct Step {
    const char* what;
    bool up, down;
    int frames;
    uint32_t expected;
  };
  const Step steps[] = {
      {"up adds the up offset", true, false, 1, 132},
      {"up stops at max_correct_offset", true, false, 14, 242},
      {"down takes the down offset", false, true, 1, 237},
      {"neither keeps", false, false, 1, 237},
      {"down stops at min_correct_offset", false, true, 30, 122},
  };
  int64_t start = 1000000000;
  long id = 1;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    meas.up = s.up;
    meas.down = s.down;
    for (int i = 0; i < s.frames; ++i) {
      h.Frame(id++, start, 10000000);
      start += kFrameGap;
    }
    EXPECT_EQ(h.kernel.utilMin[getpid()], s.expected);
  }
  // 80 % of a 60 Hz period, for both checks.
  ASSERT_FALSE(meas.upCalls.empty());
  EXPECT_EQ(meas.upCalls[0][2], 13333333);
  ASSERT_FALSE(meas.downCalls.empty());
  EXPECT_EQ(meas.downCalls[0][2], 13333333);
  EXPECT_EQ(meas.upCalls[0][1] - meas.upCalls[0][0], 100000000);
}

// System and foreground cpusets with the hysteresis of five frames.
TEST(SfCpuPolicyTest, CpusetSwitchWithHysteresis) {
  for (const char* thres : {"250", "0"}) {
    SCOPED_TRACE(thres);
    Harness h(Tunables{{"sf_cpu_thres", thres}});
    h.kernel.cpusets = true;
    h.kernel.cpuTime = 10000000;
    h.kernel.area = 100000;  // index above the threshold
    h.Create(k60Hz);
    int64_t start = 1000000000;
    for (long id = 1; id <= 4; ++id, start += kFrameGap) h.Frame(id, start, 10000000, true);
    EXPECT_TRUE(h.kernel.moves.empty());
    h.Frame(5, start, 10000000, true);
    start += kFrameGap;
    if (std::string(thres) == "0") {
      EXPECT_TRUE(h.kernel.moves.empty());
      continue;
    }
    std::vector<std::pair<pid_t, int>> expected;
    for (pid_t tid : h.AllTids()) expected.emplace_back(tid, kCpusetForeground);
    EXPECT_EQ(h.kernel.moves, expected);
    EXPECT_EQ(h.kernel.counters["SfCpu_system_only"], 0);
    h.kernel.moves.clear();

    // In foreground mode the base index is the threshold itself.
    h.kernel.TakeApplied();
    h.Frame(6, start, 10000000, true);
    start += kFrameGap;
    EXPECT_EQ(h.kernel.counters["SfCpu_BasePerf"], 250);
    EXPECT_TRUE(h.kernel.moves.empty());

    // A frame without the foreground hint goes back, applying nothing.
    h.kernel.TakeApplied();
    h.Frame(7, start, 10000000, false);
    expected.clear();
    for (pid_t tid : h.AllTids()) expected.emplace_back(tid, kCpusetSystem);
    EXPECT_EQ(h.kernel.moves, expected);
    EXPECT_EQ(h.kernel.counters["SfCpu_system_only"], 1);
    EXPECT_TRUE(h.kernel.TakeApplied().empty());
  }
}

// Speed-up requests from the host's threads, clamped to the uclamp scale.
TEST(SfCpuPolicyTest, SpeedUpClampsAndSkipsUnchanged) {
  Harness h;
  h.Create(k60Hz);
  struct Case {
    const char* what;
    int minimum;
    long frameId;
    int expected;  // -1: no set call
  };
  const Case cases[] = {
      {"above the scale", 2000, 1, 1024},
      {"unchanged minimum", 1024, 1, -1},
      {"below the scale", -5, 1, 0},
      {"frame id 0", 300, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    notifySpeedUpRE(h.policy, c.minimum, c.frameId);
    const std::vector<Applied> applied = h.kernel.TakeApplied();
    if (c.expected < 0) {
      EXPECT_TRUE(applied.empty());
      continue;
    }
    std::vector<pid_t> tids;
    for (const Applied& a : applied) {
      EXPECT_EQ(a.utilMin, static_cast<uint32_t>(c.expected));
      tids.push_back(a.tid);
    }
    EXPECT_EQ(tids, h.AllTids());
  }
}

// A start 50 ms after the last end boosts, for targets up to 11 ms only.
TEST(SfCpuPolicyTest, IdleGapBoost) {
  struct Case {
    const char* what;
    int64_t target;
    int64_t gap;
    bool boosted;
  };
  const Case cases[] = {
      {"50 ms gap at 11 ms", 11000000, 50000000, true},
      {"just under 50 ms", 11000000, 49999999, false},
      {"60 Hz target", k60Hz, 80000000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.Create(c.target);
    notifyFrameEnd(h.policy, 1000000000, 77, false);  // untracked id: only the time
    notifyFrameStart(h.policy, 1000000000 + c.gap, 78, true);
    const std::vector<Applied> applied = h.kernel.TakeApplied();
    if (c.boosted) {
      ASSERT_EQ(applied.size(), 4u);
      EXPECT_EQ(applied[0].utilMin, 140u);
    } else {
      EXPECT_TRUE(applied.empty());
    }
    EXPECT_TRUE(h.kernel.starts.empty());  // untracked
  }
}

// Suspend mode: reset per reason, then a correction of its own without an
// upper clamp.
TEST(SfCpuPolicyTest, SuspendModeUsesItsOwnCorrection) {
  struct Case {
    const char* what;
    int32_t reason;
    bool up;
    uint32_t expected;  // 0: reset to 0 is not below the current 0, no call
  };
  const Case cases[] = {
      {"reason 1 up", 1, true, 75},
      {"reason 4 up", 4, true, 75},
      {"reason 5 keep", 5, false, 55},
      {"reason 6 keep", 6, false, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    ScriptedMeas meas;
    meas.up = c.up;
    h.Create(k60Hz, c.reason);
    setupPerfMeas(h.policy, &meas);
    notifyFrameEnd(h.policy, 1000000000, 9, true);
    const std::vector<Applied> applied = h.kernel.TakeApplied();
    ASSERT_EQ(applied.size(), 4u);
    // max(reset value, low bound 40) plus 5 for an up
    EXPECT_EQ(applied[0].utilMin, c.expected);
  }
}

// Five slots: a sixth unfinished frame is not tracked; the node is shared by
// all policies and closed by the last one.
TEST(SfCpuPolicyTest, SlotsAndSharedNode) {
  Harness h;
  h.Create(k60Hz);
  for (long id = 1; id <= 6; ++id) notifyFrameStart(h.policy, id * 1000, id, false);
  ASSERT_EQ(h.kernel.starts.size(), 5u);
  EXPECT_EQ(h.kernel.starts[4].frameId, 5);
  EXPECT_EQ(h.kernel.openedPath, "/proc/perfmgr/lnrr_ioctl");

  SfCpuPolicy* second = createSfCpuPolicy();
  ASSERT_NE(second, nullptr);
  destroySfCpuPolicy(h.policy);
  h.policy = nullptr;
  EXPECT_TRUE(h.kernel.closed.empty());
  destroySfCpuPolicy(second);
  EXPECT_EQ(h.kernel.closed, std::vector<int>{kNodeFd});

  // Null policies are ignored.
  notifyFrameStart(nullptr, 1, 1, false);
  setupConfig(nullptr, nullptr, true);
}

// A measurement object the host may be asked from any thread.
class CountingMeas : public PerfMeas {
 public:
  bool measurePowerUp(int64_t, int64_t, int64_t) override { return ++calls_ % 2 == 0; }
  bool measurePowerDown(int64_t, int64_t, int64_t) override { return ++calls_ % 3 == 0; }

 private:
  std::atomic<int> calls_{0};
};

// Every entry point from several threads at once, as a compositor's main,
// binder and render threads call them, while a second policy comes and goes
// (its constructor re-reads the process-wide tunables). Under the thread
// sanitizer this fails on any unguarded state; elsewhere it must simply end
// with every frame calculated.
TEST(SfCpuPolicyTest, EveryEntryPointFromSeveralThreads) {
  Harness h(Tunables{{"log", "2"}});
  h.kernel.cpuTime = 8000000;
  h.kernel.area = 120;
  h.kernel.deps = {kReTid};
  h.kernel.cpusets = true;
  h.Create(k60Hz);
  CountingMeas meas;
  setupPerfMeas(h.policy, &meas);
  constexpr int kRounds = 300;
  std::atomic<int> ended{0};
  std::vector<std::thread> threads;
  // Frames, each with its hints (the compositor's main thread).
  threads.emplace_back([&] {
    for (long id = 1; id <= kRounds; ++id) {
      const int64_t start = id * kFrameGap;
      notifyFrameStart(h.policy, start, id, false);
      notifyClearCorrection(h.policy, id, id % 7 == 0, id % 2 == 0);
      if (id % 11 == 0) notifyResetCalculation(h.policy, id);
      notifyFrameEnd(h.policy, start + k60Hz, id, false);
      ++ended;
    }
  });
  // The suspend path (ends without a tracked frame).
  threads.emplace_back([&] {
    for (long i = 1; i <= kRounds; ++i) notifyFrameEnd(h.policy, i * kFrameGap + 5, 100000 + i, true);
  });
  // Configuration, now and through the policy thread.
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      SfCpuPolicy::Config config(50000000 + i, 10, 60000000 + i, 5);
      config.targetTime = i % 2 == 0 ? k60Hz : 11111111;
      config.reTid = kReTid;
      config.reason = i % 7;
      setupConfig(h.policy, &config, i % 2 == 0);
    }
  });
  // Boosts, thread ids and the measurement object.
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      notifySpeedUpRE(h.policy, 100 + i % 50, 1);
      if (i % 50 == 0) notifyHwcHwbinderTid(h.policy, kHwcTid + 1 + i / 50);
      setupPerfMeas(h.policy, &meas);
    }
  });
  // Other policies of the process: each constructor re-reads the tunables.
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      SfCpuPolicy* other = createSfCpuPolicy();
      ASSERT_NE(other, nullptr);
      notifyFrameEnd(other, (i + 1) * kFrameGap, 1, true);
      destroySfCpuPolicy(other);
    }
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ended.load(), kRounds);
  // The policy still answers: once the queued work is done (a task queued
  // last has run), one more frame is calculated.
  auto ended_slices = [&](const char* name) {
    std::lock_guard<std::mutex> lock(h.kernel.mutex);
    return h.kernel.ended[name];
  };
  const int marks = ended_slices("notifyResetCalculation");
  h.policy->notifyResetCalculationTask(0);
  h.kernel.WaitSlices("notifyResetCalculation", marks + 1);
  const int frames = ended_slices("frameEndTask");
  const long last = kRounds + 1;
  notifyFrameStart(h.policy, last * kFrameGap, last, false);
  notifyFrameEnd(h.policy, last * kFrameGap + k60Hz, last, false);
  h.kernel.WaitSlices("frameEndTask", frames + 1);
}

}  // namespace
}  // namespace android
