/*
 * Answers each policy question by reading the kernel info page afresh, so the lazily created
 * shared object caches no policy and a changed word shows at the next call.
 */
#include "sec_verify_strategy.h"

#include <l4/sys/kip.h>

#include <new>

#include "qv_pf_log.h"

namespace {
Sec_verify_strategy *g_strategy = nullptr;

uint32_t policy_word() {
  const l4_kernel_info_t *kip = l4re_kip();
  // Without a kernel info page the word is 0: efuse status not disabled, counter check off.
  return kip ? kip->policy : 0;
}
}  // namespace

Sec_verify_strategy *Sec_verify_strategy::get() {
  // A failed allocation leaves the pointer null, so the next call tries again.
  if (!g_strategy) g_strategy = new (std::nothrow) Sec_verify_strategy();
  return g_strategy;
}

// Every TA is verified; nothing turns verification off.
bool Sec_verify_strategy::applies_to(const char *) const { return true; }

bool Sec_verify_strategy::efuse_disabled() const {
  if (!(policy_word() & kPolicyEfuseDisabled)) return false;
  qv_pf_log_msg(2, "efuse status is disabled\n");
  qv_pf_log_msg(2, "efuse status check is disabled by strategy\n");
  return true;
}

// Either bit suffices: 0x40 & 0xC0 is 0x40, so on; 0x4000 & 0xC0 is 0, so off.
bool Sec_verify_strategy::counter_check_on() const { return (policy_word() & kPolicyCounterCheck) != 0; }

bool Sec_verify_strategy::counter_check() const {
  if (counter_check_on()) return true;
  qv_pf_log_msg(2, "skip counter verify with disable counter mode\n");
  qv_pf_log_msg(2, "counter check is disabled by flags\n");
  return false;
}
