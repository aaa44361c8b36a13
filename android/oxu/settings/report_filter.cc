/*
 * Decides from a report's kind and class whether it is dumped, and announces an accepted one by
 * vibration and coloured display text. Only the level check in oxd_report_filter can reject a
 * report; display trouble is logged at most and the answer stays 1. The core dump questions are
 * answered separately, from build type and properties. The settings and the driver descriptor come
 * from the shared g_oxd_setting, which must be set up first.
 */
#include "report_filter.h"

#include <string.h>

#include <string>

#include <android-base/properties.h>

#include "exception_driver.h"
#include "liboxd.h"
#include "oxd_log.h"
#include "oxd_settings.h"
#include "package_display.h"
#include "vibration_alarm.h"

using android::base::GetProperty;

namespace {

// The values must stay consecutive and in this order: LetThrough compares them by size and
// get_msg_exp_name subtracts the first to get an index.
constexpr uint32_t kKindFatal = 11;
constexpr uint32_t kKindException = 12;
constexpr uint32_t kKindWarning = 13;
constexpr uint32_t kKindDbDump = 14;

// Each switch forces a single class number, whatever the kind of the report.
bool Forced(uint32_t exp_class) {
  const oxd_force_config& force = g_oxd_force_config;
  return (force.anr && exp_class == 8) || (force.ee && exp_class == 6) ||
         (force.ne && exp_class == 3) || (force.je && exp_class == 4);
}

// Level 0 passes kind 11 alone, level 1 all but 13, level 2 up to 12 and level 3 up to 13. Kind 14
// therefore passes at level 1 but not at 2 or 3. Higher levels pass everything.
bool LetThrough(uint8_t exp_level, uint32_t kind) {
  switch (exp_level) {
    case 0:
      return kind == kKindFatal;
    case 1:
      return kind != kKindWarning;
    case 2:
      return kind <= kKindException;
    case 3:
      return kind < kKindDbDump;
    default:
      return true;
  }
}

const char* ExpName(int index, uint32_t exp_class) {
  return oxu_get_exp_name(index, static_cast<int>(exp_class));
}

}  // namespace

const char* get_msg_exp_name(const oxd_cmd_record* descriptor) {
  uint32_t kind = descriptor->cmd;
  // The range is checked before subtracting because kind is unsigned and a value below 11 would
  // wrap. Kind 12 gives index 1, kind 14 gives 3.
  int index = kind >= kKindFatal && kind <= kKindWarning ? static_cast<int>(kind - kKindFatal) : 3;
  return ExpName(index, descriptor->arg);
}

int oxd_report_filter(const oxd_cmd_record* descriptor) {
  const uint32_t kind = descriptor->cmd;
  const uint32_t exp_class = descriptor->arg;
  // Forcing skips only the level check; the vibration and the display still follow.
  if (Forced(exp_class)) {
    OXD_LOGD("Force dump Exp class: %d\n", exp_class);
  } else if (!LetThrough(g_oxd_setting.exp_level, kind)) {
    OXD_LOGD("Skip for Exp level'%d'\n", g_oxd_setting.exp_level);
    return 0;
  }
  // Vibration needs dal_enable to be exactly 1, while the display below is used for any value but
  // 0.
  if (g_oxd_setting.mode <= 2 && g_oxd_setting.dal_enable == 1) alarm_vibrate();
  if (g_oxd_setting.dal_enable == 0) {
    OXD_LOGW("DAL feature is off, just return\n");
    return 1;
  }
  PackageDisplay display;
  if (!display.usable()) return 1;
  char text[kDisplayTextSize] = {};
  uint32_t third = 0;
  switch (kind) {
    case kKindFatal:
      snprintf(text, sizeof(text), " collect 'FATAL %s' DB, please wait.\n", ExpName(0, exp_class));
      third = 0xFF0000;
      break;
    case kKindException:
      snprintf(text, sizeof(text), " collect 'Exception %s' DB, please wait.\n",
               ExpName(1, exp_class));
      third = 0xFF0000;
      break;
    case kKindWarning:
      snprintf(text, sizeof(text), " collect 'Warning %s' DB, please wait.\n",
               ExpName(2, exp_class));
      third = 0xFFFF00;
      break;
    case kKindDbDump:
      snprintf(text, sizeof(text), " collect DB Dump, please wait.\n");
      third = 0xFFFF00;
      break;
    // An unlisted kind is still dumped; its text stays empty and the third colour 0.
    default:
      OXD_LOGE("not support argument (%d)", exp_class);
      break;
  }
  if (display.SetColors(0x00FF00FF, 0x0000FF00, third) < 0) {
    OXD_LOGE("setcolor ioctl failed(%s)\n", strerror(errno));
  }
  if (display.Show(text) < 0) OXD_LOGE("ERROR: show ioctl failed(%s).\n", strerror(errno));
  return 1;
}

int oxd_report_filter_dump_enabled(const oxd_cmd_record* descriptor) {
  if (descriptor->arg != 3) return 0;
  std::string value = GetProperty("persist.vendor.oxuv.core.dump", "default");
  // On these builds an unset property reads as "default" and enables the dump. Elsewhere it must
  // be "enable" or "both", and is_convert_64 must return 0.
  if (oxu_load_is_eng_built() || oxu_load_is_userdebug_built()) {
    return value == "enable" || value == "default";
  }
  return (value == "enable" || value == "both") && is_convert_64() == 0;
}

int oxd_direct_is_dump_coredump() {
  if (!oxu_load_is_user_built()) return 1;
  return oxd_dynamic_coredump() != 0 ? 1 : 0;
}

void get_force_red_screen_status() {
  std::string value = GetProperty(kDalProperty, "");
  if (value.empty()) return;
  // Text that is not a number becomes 0 and is still sent; only an unset or empty property leaves
  // the driver alone.
  int status = static_cast<int>(strtol(value.c_str(), nullptr, 10));
  OXD_LOGI("force red screen status is: %d\n", status);
  if (oxd_driver_request_value(g_oxd_setting.driver_fd, kOxdForceRedScreenRequest,
                               static_cast<unsigned long>(status)) < 0) {
    OXD_LOGE("set force red screen:%d ioctl failed(%s)\n", status, strerror(errno));
  }
}
