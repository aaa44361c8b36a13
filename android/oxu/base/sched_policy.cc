/*
 * Picks and applies the scheduling of the calling daemon. oxd_apply_sched_policy gathers the
 * kernel version and the platform property, ChooseSchedPolicy turns them into a choice without
 * touching the system, and the choice is then applied.
 */
#include "sched_policy.h"

#include <sched.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include <cutils/properties.h>

#include "oxd_log.h"

SchedChoice ChooseSchedPolicy(const std::optional<std::string>& platform,
                              const std::string& version) {
  bool kernel_3_18 = version.find("3.18") != std::string::npos;
  // An unread platform never takes this branch, so it ends with SCHED_RR 28 even on a 3.18 kernel.
  if (platform && platform->find("9413") == std::string::npos && kernel_3_18) {
    return {SCHED_OTHER, 0, true};
  }
  return {SCHED_RR, 28, false};
}

void oxd_apply_sched_policy() {
  char version[33] = {};
  fop_file_read_string("/proc/version", version, sizeof(version));
  std::optional<std::string> platform;
  char value[PROPERTY_VALUE_MAX] = {};
  // A length of 0 means unset or empty, and platform then stays nullopt.
  if (property_get("ro.korvanel.platform", value, "") > 0) {
    platform = value;
  } else {
    OXD_LOGE("[%s][RT] failed to get platform info", "main");
  }
  SchedChoice choice = ChooseSchedPolicy(platform, version);
  struct sched_param param = {};
  param.sched_priority = choice.priority;
  if (sched_setscheduler(0, choice.policy, &param) != 0) {
    OXD_LOGE("[%s] sched_setscheduler 0x%x failed, err: %s", "main", choice.priority,
             strerror(errno));
  }
  if (choice.nice_max) setpriority(PRIO_PROCESS, 0, -20);
}
