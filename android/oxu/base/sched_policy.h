// The daemon's scheduling at start-up, chosen by platform and kernel.
#ifndef OXU_SCHED_POLICY_H_
#define OXU_SCHED_POLICY_H_

#include <optional>
#include <string>

struct SchedChoice {
  int policy;     // SCHED_OTHER or SCHED_RR
  int priority;   // 0 or 28
  bool nice_max;  // also setpriority(PRIO_PROCESS, 0, -20)
};

// platform: "ro.korvanel.platform", nullopt when it cannot be read;
// version: the first bytes of /proc/version. Platforms other than "9413" on
// a 3.18 kernel run SCHED_OTHER at nice -20; all others SCHED_RR 28.
SchedChoice ChooseSchedPolicy(const std::optional<std::string>& platform,
                              const std::string& version);

// Reads the inputs, logs as the daemon does and applies the choice.
void oxd_apply_sched_policy();

#endif  // OXU_SCHED_POLICY_H_
