// Host threads report frame starts, ends and hints, and a policy thread turns ended frames into a
// minimum utilisation clamp. A start claims a slot and tells the driver; the end stamps the slot
// and queues a task that updates the correction from power measurements, queries the driver for
// the frame's load and clamps threads to base plus correction. Suspended ends and speed-ups skip
// the queue and clamp from the caller's thread. Slots, configuration, thread ids and tasks each
// have their own mutex, while the driver node is shared by the process's policies.
#define LOG_TAG "SfCpu"

#include "composer_perf/sf_cpu_policy.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include <log/log.h>

#include "composer_perf/lnrr_record.h"
#include "composer_perf/sf_cpu_kernel.h"
#include "sf_cpu_tunables.h"

#define SFCPU_INFO(...)                                       \
  do {                                                        \
    if (sfCpuTunables().log >= 2) ALOGI(__VA_ARGS__);         \
  } while (0)

namespace android {
namespace {

// Process-wide state shared by every policy of the process.
std::mutex gNodeMutex;
std::atomic<int> gLnrrFd{-1};  // written under gNodeMutex, read by every policy
int gPolicies = 0;  // the node stays open while any policy lives
std::atomic<int32_t> gLastReason{0};
std::atomic<int64_t> gLastTargetTime{0};
std::atomic<int32_t> gCpusetCounter{5};

constexpr int32_t kCpusetCounterMax = 5;
constexpr int64_t kIdleBoostGapNs = 50000000;
constexpr int64_t kIdleBoostMaxTargetNs = 11000000;
constexpr int64_t kLnrrTrustNs = 2000000;
// The adjusted target is later a divisor, so this limit also keeps out zero and negative values.
constexpr int64_t kMinAdjustedTargetNs = 1000001;
constexpr int32_t kUclampMax = 1024;

bool tracing() { return sfCpuTunables().log >= 1 && sfCpuKernel().traceEnabled(); }

void traceCounter(const char* name, int64_t value) {
  if (tracing()) sfCpuKernel().traceCounter(name, value);
}

// A trace slice for the rest of the scope.
class TraceSlice {
 public:
  // Whether to trace is decided once and kept in active_, so begin and end stay paired even if
  // tracing is switched inside the scope.
  template <typename... Args>
  explicit TraceSlice(const char* format, Args... args) : active_(tracing()) {
    if (!active_) return;
    char name[128];
    if constexpr (sizeof...(Args) == 0) {
      snprintf(name, sizeof(name), "%s", format);
    } else {
      snprintf(name, sizeof(name), format, args...);
    }
    sfCpuKernel().traceBegin(name);
  }
  ~TraceSlice() {
    if (active_) sfCpuKernel().traceEnd();
  }
  TraceSlice(const TraceSlice&) = delete;
  TraceSlice& operator=(const TraceSlice&) = delete;

 private:
  bool active_;
};

// Saturates instead of wrapping: 3,000,000,000 becomes 2,147,483,647, where a plain cast would
// give a negative index.
int32_t clampToInt32(__int128 value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace

SfCpuPolicy::SfCpuPolicy() {
  readSfCpuTunables();
  mSfPid = getpid();
  {
    std::lock_guard<std::mutex> lock(gNodeMutex);
    if (gLnrrFd < 0) {
      // A failed open does not stop the policy: the descriptor stays negative, so the next policy
      // created tries again.
      gLnrrFd = sfCpuKernel().openNode(kLnrrNode);
      if (gLnrrFd < 0) ALOGE("Can not open %s", kLnrrNode);
    }
    ++gPolicies;
  }
  // The destructor does not run when the constructor throws, so the count and the node are put
  // back here.
  try {
    mThread = std::thread(&SfCpuPolicy::threadLoop, this);
  } catch (...) {
    std::lock_guard<std::mutex> lock(gNodeMutex);
    if (--gPolicies == 0 && gLnrrFd >= 0) {
      sfCpuKernel().closeNode(gLnrrFd);
      gLnrrFd = -1;
    }
    throw;
  }
}

SfCpuPolicy::~SfCpuPolicy() {
  {
    std::lock_guard<std::mutex> lock(mTaskMutex);
    // Set under mTaskMutex so the thread cannot miss the wake-up between testing mRunning and
    // waiting. Tasks still queued are dropped.
    mRunning = false;
    mTaskCond.notify_one();
  }
  mThread.join();
  // Only after the thread is gone, and only by the last policy: another
  // policy's thread may still be querying the node.
  std::lock_guard<std::mutex> lock(gNodeMutex);
  if (--gPolicies == 0 && gLnrrFd >= 0) {
    sfCpuKernel().closeNode(gLnrrFd);
    gLnrrFd = -1;
  }
}

void SfCpuPolicy::threadLoop() {
  sched_param param{};
  param.sched_priority = 2;
  // Id 0 means the calling thread, so this has to run on the policy thread itself. A refusal is
  // only logged.
  if (sched_setscheduler(0, SCHED_FIFO, &param) != 0) ALOGE("Couldn't set SCHED_FIFO");
  std::unique_lock<std::mutex> lock(mTaskMutex);
  pthread_setname_np(pthread_self(), "SfCpu");
  mPolicyTid = gettid();
  while (mRunning) {
    if (mTasks.empty()) {
      mTaskCond.wait(lock);
      continue;
    }
    std::function<void()> task = std::move(mTasks.front());
    mTasks.pop_front();
    task();
  }
}

void SfCpuPolicy::queueTask(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mTaskMutex);
  mTasks.push_back(std::move(task));
  mTaskCond.notify_one();
}

// Floor of the perf index by frame length: 8,000,000 ns gives 70, 8,333,333 ns gives min90 and
// 16,666,667 ns gives min60. An unset target of 0 also gives 70.
int32_t SfCpuPolicy::lowBound(int64_t targetTime) {
  if (targetTime < 8000001) return 70;
  if (targetTime <= 11000000) return sfCpuTunables().min90;
  return sfCpuTunables().min60;
}

// The factor counts tenths of the target: 16,000,000 ns with factor 2 gives 19,200,000 ns.
int64_t SfCpuPolicy::threshold(int64_t targetTime, int32_t factor) {
  return targetTime + targetTime * factor / 10;
}

void SfCpuPolicy::resetPerfLocked() {
  const SfCpuTunables t = sfCpuTunables();
  int32_t value = t.lowboundUclampMin;
  switch (mReason) {
    case 0: value = 0; break;
    case 3: value = t.min30Vxl; break;
    case 4: value = t.min60Vxl; break;
    case 5: value = t.min90; break;
    case 6: value = 70; break;
    default: break;
  }
  mBasePerfIdx = value;
  mTargetPerfIdx = value;
  // A changed reason drops the suspend correction built up under the previous one; a repeated
  // reason keeps it.
  if (mReason != gLastReason.exchange(mReason)) mSuspendCorrection = 0;
}

// The pointer stays valid for the policy's life, but the lock is released on return, so callers
// lock mFramesMutex again to touch the slot. Id 0 would match a free slot, which is why callers
// reject it first.
SfCpuPolicy::FrameInfo* SfCpuPolicy::getFrameById(int64_t frameId) {
  std::lock_guard<std::mutex> lock(mFramesMutex);
  for (FrameInfo& info : mFrames) {
    if (info.frameId == frameId) return &info;
  }
  return nullptr;
}

void SfCpuPolicy::frameInfoClear(FrameInfo* info) {
  std::lock_guard<std::mutex> lock(mFramesMutex);
  *info = FrameInfo{};
}

void SfCpuPolicy::notifyFrameStart(int64_t time, int64_t frameId, bool untracked) {
  SFCPU_INFO("notifyFrameStart %ld %d", static_cast<long>(time), static_cast<int>(frameId));
  TraceSlice slice("notifyFrameStart %ld ", static_cast<long>(time));
  if (frameId == 0) return;
  mLastFrameStartTime = time;
  int64_t target = 0;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    target = mFrameTargetTime;
  }
  const int64_t lastEnd = mLastFrameEndTime;
  // An end at 1,000,000,000 and a start at 1,060,000,000 leave a 60 ms gap, so a target of
  // 8,333,333 ns gets the boost. A last end of 0 means none was recorded.
  if (lastEnd != 0 && time - lastEnd >= kIdleBoostGapNs && target >= 1 &&
      target <= kIdleBoostMaxTargetNs) {
    notifySpeedUpRE(sfCpuTunables().minBoost, frameId);
  }
  // Tested after the boost, so an untracked frame can still raise the clamps but takes no slot.
  if (untracked) return;
  {
    // The slot is claimed under the lock so two starts never share one.
    std::lock_guard<std::mutex> lock(mFramesMutex);
    FrameInfo* slot = nullptr;
    for (FrameInfo& info : mFrames) {
      if (info.frameId == 0) {
        slot = &info;
        break;
      }
    }
    // With all slots taken the driver is not told of the frame, and its end finds no slot and
    // returns.
    if (slot == nullptr) return;
    slot->frameId = frameId;
    slot->startTime = time;
  }
  LnrrRecord record{};
  record.pid = mSfPid;
  record.frameId = frameId;
  sfCpuKernel().ioctlNode(gLnrrFd, kLnrrFrameStart, &record);
}

void SfCpuPolicy::notifyFrameEnd(int64_t time, int64_t frameId, bool suspend) {
  SFCPU_INFO("notifyFrameEnd %ld %d", static_cast<long>(time), static_cast<int>(frameId));
  TraceSlice slice("notifyFrameEnd %ld ", static_cast<long>(time));
  if (frameId == 0) return;
  // A zero time keeps the last end. The queued task then still sends the end query but skips the
  // correction and the clamps.
  if (time != 0) mLastFrameEndTime = time;
  if (suspend) {
    {
      std::lock_guard<std::mutex> lock(mStateMutex);
      resetPerfLocked();
      suspendModeCalcAndUpdatePerfIndexLocked(time);
    }
    // Called once the block above has released mStateMutex, because notifySpeedUpRE locks it again
    // and the mutex is not recursive.
    notifySpeedUpRE(mTargetPerfIdx, frameId);
    return;
  }
  FrameInfo* info = getFrameById(frameId);
  if (info == nullptr) {
    SFCPU_INFO("notifyFrameEnd info null or resume");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mFramesMutex);
    info->endTime = time;
  }
  queueTask([this, info] { frameEndTask(info); });
}

void SfCpuPolicy::frameEndTask(FrameInfo* info) {
  SFCPU_INFO("frameEndTask");
  TraceSlice outer("frameEndTask");
  // The host's threads may still set the slot's hints: calculate on a copy
  // taken under the lock.
  FrameInfo frame;
  {
    std::lock_guard<std::mutex> lock(mFramesMutex);
    frame = *info;
  }
  TraceSlice inner("frameEndTask %ld %ld ", static_cast<long>(frame.frameId),
                   static_cast<long>(frame.endTime));
  updatePerfIndex(&frame);
  // Clearing comes last, since it sets frameId to 0 and so frees the slot for a new start.
  frameInfoClear(info);
}

// The correction goes first because calcAndUpdatePerfIndex adds it to the base index; the other
// order would use an older value.
void SfCpuPolicy::updatePerfIndex(FrameInfo* info) {
  calcCorrection(info);
  calcAndUpdatePerfIndex(info);
}

// The hints are stored in the slot and take effect when frameEndTask copies it. An unknown id
// changes nothing.
void SfCpuPolicy::notifyClearCorrection(int64_t frameId, bool clear, bool foregroundHint) {
  SFCPU_INFO("notifyClearCorrection %d %d", clear, foregroundHint);
  TraceSlice slice("notifyClearCorrection %d %d", clear, foregroundHint);
  if (frameId == 0) return;
  std::lock_guard<std::mutex> lock(mFramesMutex);
  for (FrameInfo& info : mFrames) {
    if (info.frameId == frameId) {
      info.clearCorrection = clear;
      info.foregroundHint = foregroundHint;
      return;
    }
  }
}

void SfCpuPolicy::notifyResetCalculation(int64_t frameId) {
  SFCPU_INFO("notifyResetCalculation");
  TraceSlice slice("notifyResetCalculation");
  if (frameId == 0) return;
  std::lock_guard<std::mutex> lock(mFramesMutex);
  for (FrameInfo& info : mFrames) {
    if (info.frameId == frameId) {
      info.resetCalculation = true;
      return;
    }
  }
}

void SfCpuPolicy::notifyClearCorrectionTask(int64_t frameId, bool clear, bool foregroundHint) {
  queueTask([this, frameId, clear, foregroundHint] {
    notifyClearCorrection(frameId, clear, foregroundHint);
  });
}

void SfCpuPolicy::notifyResetCalculationTask(int64_t frameId) {
  queueTask([this, frameId] { notifyResetCalculation(frameId); });
}

void SfCpuPolicy::notifyHwcHwbinderTid(int32_t tid) {
  std::lock_guard<std::mutex> lock(mThreadListMutex);
  mHwcHwbinderTids.push_back(tid);
}

void SfCpuPolicy::setupPerfMeas(PerfMeas* perfMeas) { mPerfMeas = perfMeas; }

// The immediate path takes over just the target and the reason. Otherwise a copy of the config is
// applied in full on the policy thread, after the tasks already queued.
void SfCpuPolicy::setupConfig(const Config& config, bool immediate) {
  if (!immediate) {
    queueTask([this, config] { applyConfig(config); });
    return;
  }
  std::lock_guard<std::mutex> lock(mStateMutex);
  if (config.targetTime != 0) mFrameTargetTime = config.targetTime;
  mReason = config.reason;
  logConfigLocked();
}

void SfCpuPolicy::logConfigLocked() const {
  SFCPU_INFO("setupConfig powerUpMeasOffset %d powerUpMeasTime %ld target %ld %d reason %d",
             mPowerUpMeasOffset, static_cast<long>(mPowerUpMeasTime),
             static_cast<long>(mFrameTargetTime), mReTid, mReason);
}

void SfCpuPolicy::applyConfig(const Config& config) {
  std::lock_guard<std::mutex> lock(mStateMutex);
  // A zero offset, target or reTid keeps the current value, and a window's length is taken only
  // together with its offset. The reason is stored even when 0.
  if (config.powerUpMeasOffset != 0) {
    mPowerUpMeasTime = config.powerUpMeasTime;
    mPowerUpMeasOffset = config.powerUpMeasOffset;
  }
  if (config.powerDownMeasOffset != 0) {
    mPowerDownMeasTime = config.powerDownMeasTime;
    mPowerDownMeasOffset = config.powerDownMeasOffset;
  }
  if (config.targetTime != 0) mFrameTargetTime = config.targetTime;
  if (config.reTid != 0) mReTid = config.reTid;
  mReason = config.reason;
  logConfigLocked();
}

// An elapsed window's start slides to one length before endTime. With length 100 and start 0, an
// end at 150 moves the start to 50, so an end at 160 elapses again. Callers set the start to the
// end after a successful check, which makes the next one wait a full length.
void SfCpuPolicy::advanceWindowsLocked(int64_t endTime, bool* upElapsed, bool* downElapsed) {
  *upElapsed = endTime - mPowerUpStart > mPowerUpMeasTime;
  if (*upElapsed) mPowerUpStart = endTime - mPowerUpMeasTime;
  *downElapsed = endTime - mPowerDownStart > mPowerDownMeasTime;
  if (*downElapsed) mPowerDownStart = endTime - mPowerDownMeasTime;
}

// The up check goes first, and its success ends the method. The down check runs when its own
// window has elapsed and the up check was not due or returned false.
void SfCpuPolicy::calcCorrection(FrameInfo* info) {
  std::lock_guard<std::mutex> lock(mStateMutex);
  const int64_t end = info->endTime;
  const long target = static_cast<long>(mFrameTargetTime);
  if (end == 0) {
    SFCPU_INFO("calcCorrection %d endtime%ld target%ld ", mCorrection.load(), 0L, target);
    return;
  }
  PerfMeas* meas = mPerfMeas;
  if (meas == nullptr) return;
  const SfCpuTunables t = sfCpuTunables();
  bool up = false;
  bool down = false;
  advanceWindowsLocked(end, &up, &down);
  if (up) {
    if (meas->measurePowerUp(end - mPowerUpMeasTime, end, threshold(target, t.upPowerFactor))) {
      mPowerUpStart = end;
      mCorrection = std::min(mCorrection + mPowerUpMeasOffset, t.maxCorrectOffset);
      SFCPU_INFO("calcCorrection up %d endtime %ld target %ld ", mCorrection.load(),
                 static_cast<long>(end), target);
      return;
    }
    if (!down) {
      SFCPU_INFO("calcCorrection keep %d endtime %ld target %ld ", mCorrection.load(),
                 static_cast<long>(end), target);
      return;
    }
  } else if (!down) {
    return;
  }
  if (meas->measurePowerDown(mPowerDownStart, end, threshold(target, t.downPowerFactor))) {
    mPowerDownStart = end;
    // Outside the system cpuset a different floor applies, because a correction that falls to
    // minCorrectOffsetB makes calcAndUpdatePerfIndex send the threads back.
    const int32_t floor = mSystemOnly ? t.minCorrectOffset : t.minCorrectOffsetB;
    mCorrection = std::max(mCorrection - mPowerDownMeasOffset, floor);
    SFCPU_INFO("calcCorrection down %d endtime %ld target %ld ", mCorrection.load(),
               static_cast<long>(end), target);
  } else {
    SFCPU_INFO("calcCorrection keep %d endtime %ld target %ld ", mCorrection.load(),
               static_cast<long>(end), target);
  }
}

void SfCpuPolicy::suspendModeCalcAndUpdatePerfIndexLocked(int64_t end) {
  PerfMeas* meas = mPerfMeas;
  if (end == 0 || meas == nullptr) return;
  const SfCpuTunables t = sfCpuTunables();
  const long target = static_cast<long>(mFrameTargetTime);
  bool up = false;
  bool down = false;
  advanceWindowsLocked(end, &up, &down);
  // With reason 0 the target stays at the 0 that resetPerfLocked has just set.
  if ((!up && !down) || mReason == 0) return;
  if (up && meas->measurePowerUp(end - mPowerUpMeasTime, end,
                                 threshold(target, t.upPowerFactor))) {
    mPowerUpStart = end;
    // Suspend keeps its own correction with fixed steps, 5 up to at most 50 and 2 down to at least
    // -30: 48 rises to 50, not 53.
    mSuspendCorrection = std::min(mSuspendCorrection + 5, 50);
    SFCPU_INFO("suspend calcCorrection up %d endtime %ld target %ld ",
               mSuspendCorrection.load(), static_cast<long>(end), target);
  } else if (down && meas->measurePowerDown(mPowerDownStart, end,
                                            threshold(target, t.downPowerFactor))) {
    mPowerDownStart = end;
    mSuspendCorrection = std::max(mSuspendCorrection - 2, -30);
    SFCPU_INFO("suspend calcCorrection down %d endtime %ld target %ld ",
               mSuspendCorrection.load(), static_cast<long>(end), target);
  } else {
    SFCPU_INFO("suspend calcCorrection keep %d endtime %ld target %ld ",
               mSuspendCorrection.load(), static_cast<long>(end), target);
  }
  mTargetPerfIdx = std::max(mBasePerfIdx + mSuspendCorrection, lowBound(target));
}

void SfCpuPolicy::calcAndUpdatePerfIndex(FrameInfo* info) {
  SfCpuKernel& kernel = sfCpuKernel();
  const SfCpuTunables t = sfCpuTunables();
  SFCPU_INFO("calcAndUpdatePerfIndex");

  int32_t deps[kLnrrMaxDeps] = {};
  LnrrRecord record{};
  record.pid = mSfPid;
  record.frameId = info->frameId;
  if (info->endTime != 0) {
    record.depCount = kLnrrMaxDeps;
    record.depList = reinterpret_cast<uintptr_t>(deps);
  }
  const int64_t t0 = kernel.monotonicNs();
  // The end query precedes the target check, so the driver hears of the end even when no target is
  // set. On failure the indexes and clamps stay as they were.
  if (kernel.ioctlNode(gLnrrFd, kLnrrFrameEnd, &record) < 0) return;

  int64_t target = 0;
  int32_t reTid = 0;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    target = mFrameTargetTime;
    reTid = mReTid;
  }
  const int64_t adjusted = threshold(target, t.upPowerFactor);
  if (adjusted < kMinAdjustedTargetNs || info->endTime == 0) return;

  const int64_t t1 = kernel.monotonicNs();
  const int64_t cpuTime = record.cpuTime;
  const int64_t area = record.area;
  // Measured up to the end of the driver query rather than to endTime, so time spent waiting in
  // the task queue counts too.
  const int64_t elapsed = t1 - info->startTime;
  const int64_t lnrTime = t1 - t0;
  // The driver writes depCount back, so it is limited to the size of deps before it bounds the
  // loop below.
  const int32_t depCount = std::clamp(record.depCount, 0, kLnrrMaxDeps);
  bool markedReset = false;

  if (info->clearCorrection && !info->foregroundHint) {
    SFCPU_INFO("clear perf correction notified");
    mCorrection = 0;
  }
  const int64_t lastTarget = gLastTargetTime.exchange(target);
  // A longer target than last time, say 16,666,667 after 8,333,333, marks threads in the
  // foreground cpuset for the move back.
  if (lastTarget != 0 && lastTarget < target && !mSystemOnly) {
    mCorrection = 0;
    markedReset = true;
  }

  int32_t index = 0;
  if (lnrTime >= kLnrrTrustNs) {
    SFCPU_INFO("lnr return time %ld too long", static_cast<long>(lnrTime));
  } else if (cpuTime != 0) {
    // 128-bit: area x 1,024,000 x CPU time overflows 64 bits for long frames.
    if (t.cpuTime == 0) {
      // An area of 5,000 and an adjusted target of 10,000,000 ns give 5,120,000,000 / 10,000,000 =
      // 512.
      index = clampToInt32(static_cast<__int128>(area) * 1024000 / adjusted);
      mBasePerfIdx = index;
    } else if (elapsed > 0) {
      // The same figure scaled by the CPU's share of the elapsed time: 4 ms of CPU time in 8 ms
      // turns 512 into 256.
      index = clampToInt32(static_cast<__int128>(area) * 1024000 * cpuTime /
                           (static_cast<__int128>(elapsed) * adjusted));
      mBasePerfIdx = index;
    }
  }

  const bool hwTooLong = t.hwTimeIgnore != 0 && cpuTime != 0 && elapsed - cpuTime > t.hwTimeIgnore;
  if (hwTooLong) {
    SFCPU_INFO("reset perf due to HW time too long");
    mCorrection = 0;
  }
  if (!mSystemOnly) {
    // In the foreground cpuset the threshold replaces the calculated base, so the correction alone
    // moves the target.
    mBasePerfIdx = t.sfCpuThres;
    if (mCorrection <= t.minCorrectOffsetB) {
      mCorrection = 0;
      markedReset = true;
    }
  }
  // Summed in 64 bits, since the base can be as large as the int32_t maximum.
  int64_t perf = static_cast<int64_t>(mBasePerfIdx) + mCorrection;
  if (perf > t.upboundUclampMin) {
    perf = t.upboundUclampMin;
  } else if (perf < lowBound(target)) {
    perf = lowBound(target);
  }
  mTargetPerfIdx = static_cast<int32_t>(perf);
  if (info->resetCalculation) {
    std::lock_guard<std::mutex> lock(mStateMutex);
    // Comes after the bounds and overwrites the target with the reason's fixed value, which they
    // therefore do not limit.
    resetPerfLocked();
    mCorrection = 0;
    SFCPU_INFO("reset perf notified");
  }

  SFCPU_INFO("area %ld, deplist_size %d, calc %d, mBasePerfIdx %d, mTargetPerfIdx %d, cpu time "
             "%ld start %ld  end %ld (%ld)  lnr %ld ",
             static_cast<long>(area), record.depCount, index, mBasePerfIdx.load(),
             mTargetPerfIdx.load(), static_cast<long>(cpuTime), static_cast<long>(info->startTime),
             static_cast<long>(info->endTime), static_cast<long>(elapsed),
             static_cast<long>(lnrTime));
  traceCounter("SfCpu_BasePerf", mBasePerfIdx);
  traceCounter("SfCpu_TargetPerf", mTargetPerfIdx);
  traceCounter("SfCpu_Correction", mCorrection);
  traceCounter("SfCpu_LnrTime", lnrTime / 1000);
  traceCounter("SfCpu_HwTooLong", hwTooLong ? 1 : 0);

  if (cpuTime == 0 && !info->clearCorrection && !info->resetCalculation && !hwTooLong) return;

  if (kernel.cpusetsEnabled() && t.sfCpuThres >= 1) {
    bool stop = false;
    switchCpuset(*info, markedReset, hwTooLong, reTid, &stop);
    if (stop) return;
  }

  // With sfOnly set the clamp goes to the known threads, otherwise to those the driver named for
  // this frame.
  if (t.sfOnly != 0) {
    std::lock_guard<std::mutex> lock(mThreadListMutex);
    uclamp_task(mSfPid, mTargetPerfIdx);
    uclamp_task(reTid, mTargetPerfIdx);
    uclamp_task(mPolicyTid, mTargetPerfIdx);
    for (int32_t tid : mHwcHwbinderTids) uclamp_task(tid, mTargetPerfIdx);
  } else {
    for (int32_t i = 0; i < depCount; ++i) uclamp_task(deps[i], mTargetPerfIdx);
  }
}

// The caller holds mThreadListMutex, which guards mHwcHwbinderTids.
void SfCpuPolicy::moveThreadsLocked(int policy, int32_t reTid) {
  SfCpuKernel& kernel = sfCpuKernel();
  for (pid_t tid : {mSfPid, static_cast<pid_t>(reTid), mPolicyTid.load()}) {
    if (tid > 0) kernel.setCpusetPolicy(tid, policy);
  }
  for (int32_t tid : mHwcHwbinderTids) {
    if (tid > 0) kernel.setCpusetPolicy(tid, policy);
  }
}

void SfCpuPolicy::switchCpuset(const FrameInfo& info, bool markedReset, bool hwTooLong,
                               int32_t reTid, bool* stop) {
  const int32_t thres = sfCpuTunables().sfCpuThres;
  std::lock_guard<std::mutex> lock(mThreadListMutex);
  if (mSystemOnly) {
    const bool above = mTargetPerfIdx > thres;
    int32_t counter = gCpusetCounter;
    // Frames above the threshold take one off and the others add one back, within 0 to 5. From 5,
    // five high frames in a row reach 0, and the fifth moves the threads if it has the foreground
    // hint. Without the hint the counter stays at 0, and a later high frame can do it.
    counter = above ? std::max(counter - 1, 0) : std::min(counter + 1, kCpusetCounterMax);
    gCpusetCounter = counter;
    if (counter == 0 && above && info.foregroundHint) {
      moveThreadsLocked(kCpusetForeground, reTid);
      mSystemOnly = false;
      traceCounter("SfCpu_system_only", 0);
      SFCPU_INFO("SfCpu_system_only %d", 0);
    }
    return;
  }
  if (markedReset || info.clearCorrection || info.resetCalculation || !info.foregroundHint ||
      hwTooLong) {
    moveThreadsLocked(kCpusetSystem, reTid);
    mSystemOnly = true;
    gCpusetCounter = kCpusetCounterMax;
    // After a reset or a long hardware time alone, stop stays false and the clamps are still
    // applied for this frame.
    if (info.clearCorrection || !info.foregroundHint || markedReset) {
      traceCounter("SfCpu_system_only", 1);
      SFCPU_INFO("SfCpu_system_only %d", 1);
      *stop = true;
    }
  }
}

void SfCpuPolicy::notifySpeedUpRE(int32_t minimum, int64_t frameId) {
  SFCPU_INFO("notifySpeedUpRE %ld ", static_cast<long>(minimum));
  if (frameId == 0) return;
  // A boost never asks for less than the current target. The target itself is not changed, so a
  // later frame's calculation replaces the boost.
  const int32_t value = std::max(minimum, mTargetPerfIdx.load());
  if (value < 0) return;
  int32_t reTid = 0;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    reTid = mReTid;
  }
  uclamp_task(mSfPid, value);
  uclamp_task(reTid, value);
  uclamp_task(mPolicyTid, value);
  {
    std::lock_guard<std::mutex> lock(mThreadListMutex);
    for (int32_t tid : mHwcHwbinderTids) uclamp_task(tid, value);
  }
  traceCounter("SfCpu_SpeedUp", value);
}

void SfCpuPolicy::uclamp_task(pid_t tid, int32_t value) {
  // Thread id 0 would name the calling thread: an unset id is skipped.
  if (tid <= 0) return;
  SfCpuKernel& kernel = sfCpuKernel();
  SchedAttr attr{};
  if (kernel.getSchedAttr(tid, &attr) != 0) SFCPU_INFO("uclamp_get %s", strerror(errno));
  SFCPU_INFO("old PID: %d uclamp min %d max %d\n", tid, attr.sched_util_min,
             attr.sched_util_max);
  const uint32_t clamped = static_cast<uint32_t>(std::clamp(value, 0, kUclampMax));
  if (attr.sched_util_min == clamped) return;
  attr.size = sizeof(attr);
  // The keep flags leave the thread's scheduling policy and parameters alone, so a real-time
  // thread keeps its priority while its minimum clamp changes.
  attr.sched_flags = kSchedFlagKeepPolicy | kSchedFlagKeepParams | kSchedFlagUtilClampMin;
  attr.sched_util_min = clamped;
  SFCPU_INFO("new PID: %d uclamp min %d\n", tid, clamped);
  if (kernel.setSchedAttr(tid, &attr) != 0) SFCPU_INFO("uclamp_set %s", strerror(errno));
}

}  // namespace android
