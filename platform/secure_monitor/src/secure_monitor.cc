#include "secure_monitor.h"

#include <sys/random.h>

#include <mutex>

namespace {

using Handler = uint32_t (*)(secure_monitor_regs *regs);

uint32_t GetEntropy(secure_monitor_regs *regs) {
  uint32_t word = 0;
  if (getrandom(&word, sizeof word, 0) != static_cast<ssize_t>(sizeof word)) {
    return SMC_RET_FAILED;
  }
  regs->r[1] = word;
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

struct Script {
  uint32_t fid = 0;
  uint32_t succeed = 0;
  uint32_t fail = 0;
};

std::mutex g_script_lock;
Script g_script;

// True when the script says this call of fid fails.
bool ScriptedFailure(uint32_t fid) {
  std::lock_guard<std::mutex> lock(g_script_lock);
  if (g_script.fail == 0 || g_script.fid != fid) return false;
  if (g_script.succeed > 0) {
    --g_script.succeed;
    return false;
  }
  --g_script.fail;
  return true;
}

}  // namespace

extern "C" uint32_t secure_monitor_call(secure_monitor_regs *regs) {
  if (regs == nullptr) return SMC_RET_UNKNOWN;
  const uint32_t fid = regs->r[0];
  uint32_t status = SMC_RET_UNKNOWN;
  for (const Entry &e : kCalls) {
    if (e.fid != fid) continue;
    status = ScriptedFailure(fid) ? SMC_RET_FAILED : e.handler(regs);
    break;
  }
  regs->r[0] = status;
  return status;
}

extern "C" void secure_monitor_test_script_failures(uint32_t fid, uint32_t succeed, uint32_t fail) {
  std::lock_guard<std::mutex> lock(g_script_lock);
  g_script = Script{fid, succeed, fail};
}
