// Test seam of the monitor stand-in: scripted failures of one call.
#include <mutex>

#include "failure_hook.h"
#include "secure_monitor_testing.h"

namespace {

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

extern "C" void secure_monitor_test_script_failures(uint32_t fid, uint32_t succeed, uint32_t fail) {
  {
    std::lock_guard<std::mutex> lock(g_script_lock);
    g_script = Script{fid, succeed, fail};
  }
  qv::smc::SetFailureHook(ScriptedFailure);
}
