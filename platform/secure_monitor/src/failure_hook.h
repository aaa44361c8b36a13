// The one seam between the monitor stand-in and its test script: when a hook
// is set, it decides for each call whether the call fails. Only the testing
// library (secure_monitor_script.cc) sets it.
#ifndef QV_SECURE_MONITOR_FAILURE_HOOK_H
#define QV_SECURE_MONITOR_FAILURE_HOOK_H

#include <stdint.h>

namespace qv::smc {

// True: the call of fid fails with SMC_RET_FAILED.
using FailureHook = bool (*)(uint32_t fid);
void SetFailureHook(FailureHook hook);

}  // namespace qv::smc

#endif
