/*
 * Looks the identifier up in a constant table and runs its handler, unless the installed hook
 * fails the call first. The status goes both to r[0] and to the caller.
 */
#include "secure_monitor.h"

#include <atomic>

#include "entropy_words.h"
#include "failure_hook.h"

namespace {

using Handler = uint32_t (*)(secure_monitor_regs *regs);

uint32_t GetEntropy(secure_monitor_regs *regs) {
  uint32_t word = 0;
  if (!qv::smc::NextEntropyWord(&word)) return SMC_RET_FAILED;
  regs->r[4] = word;
  return SMC_RET_SUCCESS;
}

struct Entry {
  uint32_t fid;
  Handler handler;
};

// Further calls are added here.
constexpr Entry kCalls[] = {
    {SMC_GET_ENTROPY, GetEntropy},
};

std::atomic<qv::smc::FailureHook> g_failure_hook{nullptr};

}  // namespace

extern "C" uint32_t secure_monitor_call(secure_monitor_regs *regs) {
  if (regs == nullptr) return SMC_RET_UNKNOWN;
  const uint32_t fid = regs->r[0];
  uint32_t status = SMC_RET_UNKNOWN;
  for (const Entry &e : kCalls) {
    if (e.fid != fid) continue;
    // Loaded once, so the null test and the call see the same pointer. Identifiers outside the
    // table never reach the hook, and a failed call skips the handler, leaving r[1..7] as passed.
    const qv::smc::FailureHook hook = g_failure_hook.load();
    status = hook != nullptr && hook(fid) ? SMC_RET_FAILED : e.handler(regs);
    break;
  }
  regs->r[0] = status;
  return status;
}

namespace qv::smc {

void SetFailureHook(FailureHook hook) { g_failure_hook.store(hook); }

}  // namespace qv::smc
