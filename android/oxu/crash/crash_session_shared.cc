/*
 * Carries out the steps common to both native-crash sessions, with the critical list and the blank
 * line after the backtrace left to the caller. Classification matches the record's module against
 * a list and fills in the descriptor, which the later steps turn into the exception class text.
 * oxd_begin_crash_dump then notifies the drivers and opens the main text, and
 * oxd_write_crash_report fills the descriptor it returned. Driver failures are logged and do not
 * stop the dump.
 */
#include "crash_session_shared.h"

#include <cerrno>
#include <cstring>

#include "exception_driver.h"
#include "liboxd.h"
#include "oxd_log.h"
#include "package_main_text.h"
#include "package_open.h"
#include "report_filter.h"

namespace {

bool Contains(const char* text, const char* part) { return strstr(text, part) != nullptr; }

}  // namespace

// Entries are substrings, not whole names: "zygote" also matches "zygote64", while the slash in
// "/servicemanager" keeps "/system/bin/hwservicemanager" out.
const std::vector<const char*>& oxd_core_session_critical() {
  static const std::vector<const char*> kList = {
      "system_server", "surfaceflinger", "zygote", "mediaserver", "netd", "vr_hwc",
      "/servicemanager", "android.hardware.graphics.composer@",
      "android.hardware.graphics.allocator@2.0-service",
      "android.hardware.graphics.allocator@4.0-service-korvanel"};
  return kList;
}

// Two entries are narrower than in the core list: a module "/vendor/bin/servicemanager" is
// critical there but not here.
const std::vector<const char*>& oxd_crash_dump_session_critical() {
  static const std::vector<const char*> kList = {
      "system_server", "surfaceflinger", "zygote", "mediaserver", "netd", "system/bin/vr_hwc",
      "system/bin/servicemanager", "android.hardware.graphics.composer@",
      "android.hardware.graphics.allocator@2.0-service",
      "android.hardware.graphics.allocator@4.0-service-korvanel"};
  return kList;
}

void oxd_classify_crash(oxd_report_record* record, oxd_cmd_record* descriptor,
                        const std::vector<const char*>& critical) {
  bool hit = false;
  // One match is enough: "zygote64" gives level 0 and kind 11. A module that matches nothing, an
  // empty one included, gives level 1 and kind 12.
  for (const char* name : critical) hit = hit || Contains(record->module, name);
  record->level = hit ? 0 : 1;
  descriptor->cmd = hit ? 11 : 12;
  descriptor->arg = kClassNative;
}

void oxd_notify_camera_dump_status(const char* session, const char* module) {
  if (!Contains(module, "camerahalserver")) return;
  android::base::unique_fd fd = oxd_driver_open(kOxdDriverNode);
  if (fd < 0) {
    OXD_LOGE("%s: open device failed, %s\n", session, strerror(errno));
    return;
  }
  uint32_t on = 1;
  if (oxd_driver_request(fd.get(), kCameraDumpStatus, &on, sizeof(on)) < 0) {
    OXD_LOGE("%s: Failed to notify oxd driver dump status for %s, error: %s", session, module,
             strerror(errno));
  } else {
    OXD_LOGI("%s: notify oxd driver dump status for %s", session, module);
  }
}

bool oxd_watched_by_rt_monitor(const char* module) {
  return Contains(module, "system_server") || Contains(module, "surfaceflinger") ||
         Contains(module, "logd");
}

void set_rt_monitor_timeout(int seconds) {
  android::base::unique_fd fd = oxd_driver_open(kRtMonitorNode);
  if (fd < 0) {
    OXD_LOGD("RT Monitor ERROR: open %s failed.\n", kRtMonitorNode);
    return;
  }
  OXD_LOGD("OXUIOCTL_RT_MON_Kick IOCTL: %ds\n", seconds);
  // The number itself is the request's argument, not a pointer to it as in the camera request. 600
  // is 0x258, so it goes out as 0x1258; seconds must stay below 4096 to keep clear of bit 12.
  oxd_driver_request_value(fd.get(), kRtMonitorKick,
                           static_cast<unsigned long>(seconds | 0x1000));
}

void oxd_write_crash_report(oxd_report_record* record, const oxd_cmd_record& descriptor,
                            int main_fd, bool with_newline) {
  oxd_report_dump_header(record, main_fd);
  _iLOG(main_fd, 1, "Exception Class: %s\n", get_msg_exp_name(&descriptor));
  _iLOG(main_fd, 1, "Exception Type: %s\n\n", record->exp_type);
  _iLOG(main_fd, 1, "Current Executing Process: \n  %s\n  %s\n\n", record->process,
        record->module);
  // The 12 is the literal's length without its NUL and must change with the text.
  fop_safe_write(main_fd, "Backtrace: \n", 12);
  fop_safe_write(main_fd, record->backtrace, strlen(record->backtrace));
  if (with_newline) fop_safe_write(main_fd, "\n", 1);
  oxd_report_dump_footer(record, main_fd);
}

int oxd_begin_crash_dump(const char* session, oxd_report_record* record,
                         const oxd_cmd_record& descriptor, bool* kicked) {
  oxd_notify_camera_dump_status(session, record->module);
  if (oxd_watched_by_rt_monitor(record->module)) {
    // kicked is only ever set to true, so the caller must start it at false. It stays set when the
    // main text fails to open, so a caller that gets -1 can still tell that a raise was requested.
    set_rt_monitor_timeout(kRtMonitorRaised);
    *kicked = true;
  }
  OXD_LOGI("Dumping EXP/%s\n", get_msg_exp_name(&descriptor));
  int main_text = oxd_report_dump_open(record);
  if (main_text < 0) OXD_LOGE("%s: oxd_report_dump_open failed\n", session);
  return main_text;
}
