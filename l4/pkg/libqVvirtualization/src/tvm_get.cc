// Finding a capability by name: the three fixed names, the initial
// capability table, then the capability provider.
#include <l4/re/env.h>
#include <tvm_object.h>

#include <cstring>

#include "named_cap_cache.h"
#include "tvm_log.h"

// Tries the sources in order and stops at the first hit, so a table entry sharing a fixed name is
// never reached. Names match exactly. A failed search leaves the invalid selector in sel, while
// null arguments leave it untouched.
extern "C" int tvm_get(unsigned long *sel, const char *name, unsigned long) {
  if (!sel || !name) return -4;
  TVM_LOG(1, "cap name = %s.\n", name);
  l4re_env_t *env = l4re_env();
  if (std::strcmp(name, "Current_PD") == 0) {
    *sel = TVM_OWN_TASK_SEL;
    return 0;
  }
  if (std::strcmp(name, "Main_EC") == 0) {
    *sel = env->main_thread;
    return 0;
  }
  if (std::strcmp(name, "Scheduler") == 0) {
    *sel = env->scheduler;
    return 0;
  }
  l4re_env_cap_entry_t const *e = l4re_env_get_cap_e(name, env);
  // A table entry with an invalid capability counts as a miss and the provider is asked.
  if (e && l4_is_valid_cap(e->cap)) {
    TVM_LOG(1, "  ENV Could  get %s capability! \n", name);
    *sel = e->cap;
    return 0;
  }
  TVM_ERR("ENV Could not get %s capability! \n", name);
  *sel = TVM_INVALID_SEL;
  l4_cap_idx_t got = L4_INVALID_CAP;
  if (taskvm::named_cap_get(name, &got) == 0) {
    *sel = got;
    return 0;
  }
  TVM_ERR("pd Could not get %s capability! \n", name);
  *sel = TVM_INVALID_SEL;
  return -3;
}
