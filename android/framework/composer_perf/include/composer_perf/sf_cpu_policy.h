// Per-frame CPU policy of the display compositor: turns the frame-tracking
// driver's view of each frame into a minimum utilisation clamp for the
// compositor's threads, and moves them between the system and foreground
// cpusets. The compositor drives it through the C entry points at the end.
#ifndef COMPOSER_PERF_SF_CPU_POLICY_H_
#define COMPOSER_PERF_SF_CPU_POLICY_H_

#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace android {

// The host's measurement object. The first two virtual slots are the
// destructor's; the policy calls only the two checks, each over the window
// [start, end] with a threshold in ns.
class PerfMeas {
 public:
  virtual ~PerfMeas() = default;
  virtual bool measurePowerUp(int64_t start, int64_t end, int64_t threshold) = 0;
  virtual bool measurePowerDown(int64_t start, int64_t end, int64_t threshold) = 0;
};

class SfCpuPolicy {
 public:
  struct Config {
    Config() = default;
    Config(int64_t upTime, int32_t upOffset, int64_t downTime, int32_t downOffset)
        : powerUpMeasTime(upTime), powerUpMeasOffset(upOffset),
          powerDownMeasTime(downTime), powerDownMeasOffset(downOffset) {}
    Config(const Config&) = default;
    Config& operator=(const Config&) = default;

    int64_t powerUpMeasTime = 0;
    int32_t powerUpMeasOffset = 0;
    int64_t powerDownMeasTime = 0;
    int32_t powerDownMeasOffset = 0;
    int64_t targetTime = 0;
    int32_t reTid = 0;
    int32_t reason = 0;
  };

  struct FrameInfo {
    int64_t frameId = 0;  // 0: free slot
    int64_t startTime = 0;
    int64_t endTime = 0;
    bool clearCorrection = false;
    bool resetCalculation = false;
    bool foregroundHint = false;
  };

  static constexpr int kFrameSlots = 5;

  // Throws std::system_error when the policy thread cannot start.
  SfCpuPolicy();
  ~SfCpuPolicy();
  SfCpuPolicy(const SfCpuPolicy&) = delete;
  SfCpuPolicy& operator=(const SfCpuPolicy&) = delete;

  void notifyFrameStart(int64_t time, int64_t frameId, bool untracked);
  void notifyFrameEnd(int64_t time, int64_t frameId, bool suspend);
  void notifySpeedUpRE(int32_t minimum, int64_t frameId);
  void notifyClearCorrection(int64_t frameId, bool clear, bool foregroundHint);
  void notifyResetCalculation(int64_t frameId);
  void notifyClearCorrectionTask(int64_t frameId, bool clear, bool foregroundHint);
  void notifyResetCalculationTask(int64_t frameId);
  void notifyHwcHwbinderTid(int32_t tid);
  void setupPerfMeas(PerfMeas* perfMeas);
  void setupConfig(const Config& config, bool immediate);

  FrameInfo* getFrameById(int64_t frameId);
  void frameInfoClear(FrameInfo* info);
  void updatePerfIndex(FrameInfo* info);

 private:
  void threadLoop();
  void queueTask(std::function<void()> task);
  void frameEndTask(FrameInfo* info);
  void applyConfig(const Config& config);
  // The "Locked" members need mStateMutex held.
  void resetPerfLocked();
  void logConfigLocked() const;
  void calcCorrection(FrameInfo* info);
  void calcAndUpdatePerfIndex(FrameInfo* info);
  void suspendModeCalcAndUpdatePerfIndexLocked(int64_t endTime);
  void switchCpuset(const FrameInfo& info, bool markedReset, bool hwTooLong,
                    int32_t reTid, bool* stop);
  void moveThreadsLocked(int policy, int32_t reTid);
  void uclamp_task(pid_t tid, int32_t value);
  static int32_t lowBound(int64_t targetTime);
  static int64_t threshold(int64_t targetTime, int32_t factor);
  // Advances the up and down windows to end at endTime; tells which elapsed.
  void advanceWindowsLocked(int64_t endTime, bool* upElapsed, bool* downElapsed);

  std::mutex mFramesMutex;
  std::mutex mThreadListMutex;
  std::mutex mTaskMutex;
  bool mRunning = true;
  std::condition_variable mTaskCond;
  std::deque<std::function<void()>> mTasks;

  pid_t mSfPid = 0;
  std::atomic<PerfMeas*> mPerfMeas{nullptr};

  // The configuration and the up/down measurement windows: set by the host's
  // threads, read by the policy thread, and advanced both by it and by the
  // host's suspend path. The measurement calls are made under it too, so the
  // host's object is never asked from two threads at once.
  mutable std::mutex mStateMutex;
  int64_t mPowerUpMeasTime = 0;
  int32_t mPowerUpMeasOffset = 0;
  int64_t mPowerDownMeasTime = 0;
  int32_t mPowerDownMeasOffset = 0;
  int64_t mFrameTargetTime = 0;
  int32_t mReTid = 0;
  int32_t mReason = 0;

  std::atomic<int32_t> mBasePerfIdx{0};
  std::atomic<int32_t> mTargetPerfIdx{0};
  std::atomic<int32_t> mCorrection{0};
  int64_t mPowerUpStart = 0;
  int64_t mPowerDownStart = 0;

  FrameInfo mFrames[kFrameSlots];
  std::atomic<int64_t> mLastFrameEndTime{0};
  std::atomic<int64_t> mLastFrameStartTime{0};
  std::atomic<int32_t> mSuspendCorrection{0};

  std::thread mThread;
  std::atomic<pid_t> mPolicyTid{0};
  std::vector<int32_t> mHwcHwbinderTids;
  bool mSystemOnly = true;  // the policy thread's own
};

}  // namespace android

extern "C" {
android::SfCpuPolicy* createSfCpuPolicy();
void destroySfCpuPolicy(android::SfCpuPolicy* policy);
void notifyFrameStart(android::SfCpuPolicy* policy, long time, long frameId, bool untracked);
void notifyFrameEnd(android::SfCpuPolicy* policy, long time, long frameId, bool suspend);
void notifySpeedUpRE(android::SfCpuPolicy* policy, int minimum, long frameId);
void notifyClearCorrection(android::SfCpuPolicy* policy, long frameId, bool clear,
                           bool foregroundHint);
void notifyResetCalculation(android::SfCpuPolicy* policy, long frameId);
void notifyHwcHwbinderTid(android::SfCpuPolicy* policy, int tid);
void setupPerfMeas(android::SfCpuPolicy* policy, android::PerfMeas* perfMeas);
void setupConfig(android::SfCpuPolicy* policy, android::SfCpuPolicy::Config* config,
                 bool immediate);
}

#endif  // COMPOSER_PERF_SF_CPU_POLICY_H_
