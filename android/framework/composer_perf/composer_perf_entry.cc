// The plain entry points the compositor calls; each ignores a null policy.
#include <exception>

#include <log/log.h>

#include "composer_perf/sf_cpu_policy.h"

using android::SfCpuPolicy;

extern "C" {

// The caller owns the returned policy and gives it back through destroySfCpuPolicy; null means it
// could not be created.
SfCpuPolicy* createSfCpuPolicy() {
  // No exception may cross into the host: a policy whose thread cannot start
  // is reported as none.
  try {
    return new SfCpuPolicy();
  } catch (const std::exception& e) {
    __android_log_print(ANDROID_LOG_ERROR, "SfCpu", "createSfCpuPolicy: %s", e.what());
    return nullptr;
  }
}

// Deleting null does nothing. Otherwise this blocks until the policy thread has finished its
// current task and been joined, so no other entry point may be using the policy.
void destroySfCpuPolicy(SfCpuPolicy* policy) { delete policy; }

void notifyFrameStart(SfCpuPolicy* policy, long time, long frameId, bool untracked) {
  if (policy != nullptr) policy->notifyFrameStart(time, frameId, untracked);
}

void notifyFrameEnd(SfCpuPolicy* policy, long time, long frameId, bool suspend) {
  if (policy != nullptr) policy->notifyFrameEnd(time, frameId, suspend);
}

void notifySpeedUpRE(SfCpuPolicy* policy, int minimum, long frameId) {
  if (policy != nullptr) policy->notifySpeedUpRE(minimum, frameId);
}

void notifyClearCorrection(SfCpuPolicy* policy, long frameId, bool clear, bool foregroundHint) {
  if (policy != nullptr) policy->notifyClearCorrection(frameId, clear, foregroundHint);
}

void notifyResetCalculation(SfCpuPolicy* policy, long frameId) {
  if (policy != nullptr) policy->notifyResetCalculation(frameId);
}

void notifyHwcHwbinderTid(SfCpuPolicy* policy, int tid) {
  if (policy != nullptr) policy->notifyHwcHwbinderTid(tid);
}

// A null perfMeas is passed on and turns the measurement-based corrections off; the policy never
// deletes the object.
void setupPerfMeas(SfCpuPolicy* policy, android::PerfMeas* perfMeas) {
  if (policy != nullptr) policy->setupPerfMeas(perfMeas);
}

// The config is taken by reference and copied before a queued update runs, so the caller may reuse
// its struct once this returns.
void setupConfig(SfCpuPolicy* policy, SfCpuPolicy::Config* config, bool immediate) {
  if (policy != nullptr && config != nullptr) policy->setupConfig(*config, immediate);
}

}  // extern "C"
