// Work modes and the settings that follow the persistent properties.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <cutils/properties.h>

#include "exception_driver.h"
#include "liboxd.h"
#include "oxd_log.h"
#include "oxd_property.h"
#include "oxd_settings.h"

// The mode change, the count update and prop_change all work on this one record without a lock, so
// they must not run at the same time.
oxd_setting g_oxd_setting = {0, 0, 0, 0, 0, 0, 0, -1, {-1, -1, -1}};

namespace {

constexpr char kAlignmentNode[] = "/proc/cpu/alignment";

struct DbCounts {
  int db_count;
  int fatal_db_count;
};

// Exp level of modes 1 and 2: the property when 0-4, else 4.
uint8_t PropertyExpLevel() {
  std::optional<int> level = oxd_property_int(kExpLevelProperty);
  return (level && *level >= 0 && *level <= 4) ? static_cast<uint8_t>(*level) : 4;
}

}  // namespace

void oxd_log_setting() {
  const oxd_setting& s = g_oxd_setting;
  OXD_LOGI(
      "OXD config\n  mode '%d'\n  exp level '%d\n  dal enable '%d'\n  db count '%d'\n  fatal db "
      "count '%d'\n db storage '%d'\n  SMP Info => %d\n",
      s.mode, s.exp_level, s.dal_enable, s.db_count, s.fatal_db_count, s.db_storage, s.smp);
}

void ChangeOXUWorkMode(int mode) {
  oxd_setting& s = g_oxd_setting;
  bool known = true;
  switch (mode) {
    case 1:
      s.dal_enable = oxd_property_int(kDalProperty).value_or(1);
      s.exp_level = PropertyExpLevel();
      break;
    case 2:
      s.dal_enable = oxd_property_int(kDalProperty).value_or(0);
      s.exp_level = PropertyExpLevel();
      break;
    case 3:
      s.dal_enable = 0;
      s.exp_level = 1;
      break;
    case 4:
      s.dal_enable = 0;
      s.exp_level = 0;
      break;
    default:
      known = false;
  }
  if (known) {
    s.db_storage = 2;
    s.mode = mode;
  }
  // An unset property equals no number, so it gets written; an equal one is left alone. After an
  // unknown mode, s.mode is still the old one, which puts the old value back into the store.
  if (oxd_property_int(kModeProperty) != std::optional<int>(s.mode)) {
    oxd_property_set_int(kModeProperty, s.mode);
  }
  // The driver gets the requested mode, not s.mode, so the two differ after an unknown one. A
  // failed request is only logged and the settings stay changed.
  int value = mode;
  if (oxd_driver_request(s.driver_fd, kOxdSetModeRequest, &value, sizeof(value)) < 0) {
    OXD_LOGE("set mode ioctl failed(%s)\n", strerror(errno));
  }
  if (mode != 4) fop_file_write_string(kAlignmentNode, "5");
}

void oxd_update_db_count(int mode) {
  oxd_setting& s = g_oxd_setting;
  // A mode outside 1-4 keeps the current counts but still publishes them below.
  if (mode >= 1 && mode <= 4) {
    DbCounts defaults = mode == 4 ? DbCounts{4, 4} : DbCounts{12, 8};
    // A set property wins over the mode's default. As defaults are stored too, they count as set
    // at the next call: the 12 stored under mode 1 stays 12 under mode 4.
    s.db_count = oxd_property_int(kDbCountProperty).value_or(defaults.db_count);
    s.fatal_db_count = oxd_property_int(kFatalDbCountProperty).value_or(defaults.fatal_db_count);
  }
  if (oxd_property_int(kDbCountProperty) != std::optional<int>(s.db_count)) {
    oxd_property_set_int(kDbCountProperty, s.db_count);
  }
  if (oxd_property_int(kFatalDbCountProperty) != std::optional<int>(s.fatal_db_count)) {
    oxd_property_set_int(kFatalDbCountProperty, s.fatal_db_count);
  }
}

void prop_change() {
  oxd_setting& s = g_oxd_setting;
  bool changed = false;
  // A level that does not fit the field is not applied (it would never
  // compare equal and would count as a change at every wake-up).
  if (std::optional<int> level = oxd_property_int(kExpLevelProperty);
      level && *level >= 0 && *level <= UINT8_MAX && *level != s.exp_level) {
    s.exp_level = static_cast<uint8_t>(*level);
    changed = true;
  }
  // Only this direct path is closed on customer builds; a change to mode 1 or 2 still reads the
  // dal property.
  if (!oxu_load_is_customer_built()) {
    if (std::optional<int> dal = oxd_property_int(kDalProperty); dal && *dal != s.dal_enable) {
      s.dal_enable = *dal;
      changed = true;
    }
  }
  // Comes after level and dal because the mode sets both anew: with level 3 and mode 4 set
  // together, the level ends at 0.
  if (std::optional<int> mode = oxd_property_int(kModeProperty); mode && *mode != s.mode) {
    ChangeOXUWorkMode(*mode);
    changed = true;
  }
  // Unset or non-numeric counts leave the fields as they are.
  if (std::optional<int> count = oxd_property_int(kDbCountProperty);
      count && *count != s.db_count) {
    s.db_count = *count;
    changed = true;
  }
  if (std::optional<int> count = oxd_property_int(kFatalDbCountProperty);
      count && *count != s.fatal_db_count) {
    s.fatal_db_count = *count;
    changed = true;
  }
  if (changed) oxd_log_setting();
}
