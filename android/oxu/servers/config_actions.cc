/*
 * Applies one integer per call to some of four places: g_oxd_setting in memory, a persistent
 * property, the driver, and the vendor side, which is told through send_service(). Where a
 * function checks a range, it does so before its first write, so a refused value changes nothing.
 * A failed driver request is logged and the steps after it still run.
 */
#include "config_actions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <cutils/properties.h>

#include "exception_driver.h"
#include "file_mode.h"
#include "liboxd.h"
#include "oxd_log.h"
#include "oxd_property.h"
#include "oxd_settings.h"
#include "pre_dump.h"
#include "vendor_service.h"

namespace {

constexpr gid_t kSystemGid = 1000;

// The message is plain text, so a value of 1 for "persist.vendor.qrn.oxuv.dal" goes out as
// "persist.vendor.qrn.oxuv.dal=1".
void SendVendorInt(const char* name, int value) {
  send_service(std::string(name) + "=" + std::to_string(value));
}

// Sets the property and the vendor side's copy of it.
void PublishInt(const char* property, const char* vendor_property, int value) {
  oxd_property_set_int(property, value);
  SendVendorInt(vendor_property, value);
}

bool CustomerUserBuild() { return oxu_load_is_customer_built() && oxu_load_is_user_built(); }

void CreatePreHangDir() {
  // A directory that is already there keeps its mode and group, even if the build type would now
  // choose others.
  if (dir_is_exist(kPreHangDir)) return;
  bool restricted = CustomerUserBuild();
  if (mkdir(kPreHangDir, restricted ? 0750 : 0775) == 0 &&
      !oxd_set_mode(kPreHangDir, restricted ? 0750 : 0775,  // not narrowed by the umask
                    static_cast<uid_t>(-1), restricted ? kSystemGid : static_cast<gid_t>(-1))) {
    OXD_LOGE("chown %s failed, %s", kPreHangDir, strerror(errno));
  }
  // Looks at the result rather than at mkdir's return, so a directory that something else created
  // in the meantime is not reported as a failure.
  if (!dir_is_exist(kPreHangDir)) OXD_LOGE("create directory pre_hang failed");
}

// A package count of 1-99 into the settings, its property and the vendor side.
void SetCount(int count, int32_t oxd_setting::*field, const char* property,
              const char* vendor_property, const char* invalid) {
  if (count < 1 || count > 99) {
    OXD_LOGE("%s %d", invalid, count);
    return;
  }
  // The member pointer selects which count is stored, so both setters share one range check and
  // one order of updates.
  g_oxd_setting.*field = count;
  PublishInt(property, vendor_property, count);
}

}  // namespace

int oxd_config_switch_dal_and_vibrate(int value) {
  // The property goes first because it alone decides the result: if it cannot be set, neither the
  // driver nor the vendor side hears of the value. A driver failure further down still ends in 0.
  if (!oxd_property_set_int(kDalProperty, value)) {
    OXD_LOGE("property_set %s failed", kDalProperty);
    return -1;
  }
  if (oxd_driver_request(g_oxd_setting.driver_fd, kOxdForceRedScreenRequest, &value,
                         sizeof(value)) < 0) {
    OXD_LOGE("set force red screen:%d ioctl failed(%s)\n", value, strerror(errno));
  }
  SendVendorInt("persist.vendor.qrn.oxuv.dal", value);
  return 0;
}

void oxd_config_set_db_count(int count) {
  SetCount(count, &oxd_setting::db_count, kDbCountProperty, "persist.vendor.oxuv.db.count",
           "Invalid db count");
}

void oxd_config_set_fatal_db_count(int count) {
  SetCount(count, &oxd_setting::fatal_db_count, kFatalDbCountProperty,
           "persist.vendor.oxuv.fatal_db.count", "Invalid fatal db count");
}

void oxd_config_switch_exp_level(int level) {
  if (level < 0 || level > 4) {
    OXD_LOGE("Invalid exp level %d", level);
    return;
  }
  // The check above leaves 0 to 4, so narrowing to uint8_t loses nothing.
  g_oxd_setting.exp_level = static_cast<uint8_t>(level);
  PublishInt(kExpLevelProperty, "persist.vendor.qrn.oxuv.explevel", level);
}

int oxd_config_change_mode(int mode) {
  // Mode 0 applies nothing and returns 0, the same as a refused mode, so a caller can take 1 to
  // mean that a mode went out.
  if (mode == 0) {
    oxd_log_setting();
    return 0;
  }
  if (mode < 1 || mode > 4) {
    OXD_LOGE("%s: Invalid mode %d\n", "oxd_config_change_mode", mode);
    return 0;
  }
  oxd_property_set_int(kModeProperty, mode);
  if (oxd_driver_request(g_oxd_setting.driver_fd, kOxdSetModeRequest, &mode, sizeof(mode)) < 0) {
    OXD_LOGE("set mode ioctl failed(%s)\n", strerror(errno));
  }
  SendVendorInt("persist.vendor.qrn.oxuv.mode", mode);
  return 1;
}

void oxd_config_filter_3party(int value) {
  PublishInt(kFilterProperty, "persist.vendor.qrn.oxuv.filter", value);
  // This second property takes the same value but has no vendor copy.
  oxd_property_set_int("persist.vendor.anr.dumpthr", value);
}

int oxd_config_switch_wtf(int value) {
  if (value != 0 && value != 1) {
    OXD_LOGE("invalid arg");
    return -1;
  }
  oxd_property_set_int("persist.vendor.qrn.oxu.wtf.exp", value);
  return 0;
}

int oxd_config_switch_log_status(int value) {
  if (value != 0 && value != 1) {
    OXD_LOGE("invalid arg");
    return -1;
  }
  set_oxu_log_status(value);
  SendVendorInt("persist.vendor.oxuv.log.status", value);
  return 0;
}

int oxd_config_switch_ftrace(int value) {
  // Values 0 and 1 are states kept in a property; 2, 3 and 4 are one-time actions that store no
  // value under that property.
  switch (value) {
    case 0:
    case 1:
      oxd_property_set_int("persist.vendor.oxu.tracing_on", value);
      return 0;
    case 2:
      // Both paths name the same tracefs file, under debugfs and under its own mount point.
      // Writing 1 makes the kernel swap the live trace buffer with the snapshot buffer.
      fop_file_write_two_string("/sys/kernel/debug/tracing/snapshot",
                                "/sys/kernel/tracing/snapshot", "1");
      // Clears the flag that oxd_config_set_swt_flag(1) raises.
      send_service("persist.vendor.oxuv.have_swt=0");
      CreatePreHangDir();
      return 0;
    case 3:
      pre_dump_log_file();
      return 0;
    case 4:
      OXD_LOGI("start delete swt_pre_dump_dir");
      dop_delete_dir(kSwtPreDumpDir);
      return 0;
    default:
      OXD_LOGE("invalid arg");
      return -1;
  }
}

// The flag goes to the vendor side only; no local property or setting records it here.
int oxd_config_set_swt_flag(int value) {
  if (value != 0 && value != 1) {
    OXD_LOGI("%s: set swt flag fail", "oxd_config_set_swt_flag");
    return -1;
  }
  OXD_LOGI("%s: set swt flag '%d'", "oxd_config_set_swt_flag", value);
  send_service(value ? "persist.vendor.oxuv.have_swt=1" : "persist.vendor.oxuv.have_swt=0");
  return 0;
}

void oxd_dump_bugreport(int value) {
  if (value != 0 && value != 1) {
    OXD_LOGI("%s: invalid value %d", "oxd_dump_bugreport", value);
    return;
  }
  // The property holds a word, not the number, so readers must compare against "enable" or
  // "disable".
  property_set("persist.vendor.oxu.dump.bugreport", value ? "enable" : "disable");
  OXD_LOGI("%s: dump bugreport setting done", "oxd_dump_bugreport");
}
