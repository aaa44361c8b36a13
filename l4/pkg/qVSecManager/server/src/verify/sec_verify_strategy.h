// The verification strategy: which optional checks run. A process-wide
// object without data; the policy word of the kernel info page decides the
// efuse status and the anti-rollback counter check.
#ifndef QV_SEC_VERIFY_STRATEGY_H
#define QV_SEC_VERIFY_STRATEGY_H

#include <stdint.h>

class Sec_verify_strategy {
 public:
  static constexpr uint32_t kPolicyEfuseDisabled = 0x4000;
  static constexpr uint32_t kPolicyCounterCheck = 0xC0;

  // The process-wide strategy; nullptr when it cannot be created.
  static Sec_verify_strategy *get();

  bool applies_to(const char *name) const;
  bool blacklist_check() const { return false; }
  bool whitelist_check() const { return false; }
  bool issuer_check() const { return true; }
  bool time_limited_cert_allowed() const { return false; }
  bool efuse_disabled() const;
  bool counter_check() const;
  // The same answer without its log lines, for the core, which keeps away
  // from the device while the check is off.
  bool counter_check_on() const;
};

#endif
