// The configuration command server on "oxu:rttd_64": one 108-byte command
// record per connection, served inline on the main thread, answered with
// the same record (status 1) or by closing without a reply.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <android-base/unique_fd.h>
#include <cutils/properties.h>
#include <cutils/sockets.h>

#include "config_actions.h"
#include "dashboard.h"
#include "exception_driver.h"
#include "liboxd.h"
#include "listening_socket.h"
#include "oxd_log.h"
#include "oxd_property.h"
#include "oxd_rtt_record.h"
#include "oxd_settings.h"
#include "package_display.h"
#include "pre_dump.h"
#include "process_policy.h"
#include "report_generator.h"
#include "slog_monitor.h"
#include "vendor_service.h"

using android::base::unique_fd;

namespace {

// Requests are served inline, so this bounds how long one slow client can hold up the main thread
// while its record is read.
constexpr int kReadSeconds = 3;

enum class Answer { kReply, kNoReply };

// The task name of arg0 recorded as who switched the mode.
Answer ChangeMode(const oxd_rtt_record& request) {
  // The refusal looks at the number the switch would apply, so "01" or " 1"
  // cannot reach modes 1 and 2 either.
  const int mode = atoi(request.data);
  // Customer builds turn away modes 1 and 2. Elsewhere an eng build passes, and other builds pass
  // only if ro.vendor.oxu.enforcing is set to something other than "yes", since an unset property
  // reads as "yes".
  if (oxu_load_is_customer_built()) {
    if (mode == 1 || mode == 2) {
      OXD_LOGE("switch OXU mode fail because of invalid value\n");
      return Answer::kNoReply;
    }
  } else if (!oxu_load_is_eng_built() && oxd_property("ro.vendor.oxu.enforcing", "yes") == "yes") {
    OXD_LOGE("switch OXU mode fail because of customer non-eng build\n");
    return Answer::kNoReply;
  }
  OXD_LOGD("Got RTT_OXU_CHANGEMODE, mode(%s), arg0(%d)", request.data, request.arg0);
  char task[32] = {};
  // A pid whose name cannot be read leaves the task empty, and the property is still set, so that
  // the name of an earlier switcher does not stay behind.
  if (oxu_get_process_name_by_pid(request.arg0, task, sizeof(task)) < 0) task[0] = '\0';
  oxd_config_change_mode(mode);
  property_set("persist.vendor.qrn.oxu.modeswitchedby", task);
  return Answer::kReply;
}

void FillWorkerList(oxd_rtt_record* record) {
  OXD_LOGD("Go RTT_OXU_GET_EXCEPTION_RUNNING\n");
  dashboard_worker_entry entries[kDashboardWorkers];
  if (dashboard_get_status(entries) != 0) return;
  // The request's own data is cleared before the slots are written, so no client bytes remain
  // after the last entry.
  memset(record->data, 0, sizeof(record->data));
  for (int i = 0; i < kDashboardWorkers; ++i) {
    const dashboard_worker_entry& e = entries[i];
    oxd_rtt_worker_entry wire = {e.start_time, e.worker_pid, e.exception_pid, e.exp_class};
    // Each slot has a fixed place: slot 2 starts at 2 * OXD_RTT_WORKER_ENTRY_SIZE. Idle slots,
    // with worker_pid -1, are encoded as well and only left out of the log, so the client can read
    // positions as slot numbers.
    oxd_rtt_encode_worker_entry(
        &wire, reinterpret_cast<uint8_t*>(record->data) + i * OXD_RTT_WORKER_ENTRY_SIZE);
    if (e.worker_pid != -1) {
      OXD_LOGI("worker[%d]%d---pid:%d  task: %s \n", i, e.worker_pid, e.exception_pid,
               oxu_get_class_name(e.exp_class));
    }
  }
}

void KickRtMonitor(int32_t value) {
  OXD_LOGD("Got RTT_OXU_HANG_DETECT_TIMEOUT:(%d)", value);
  unique_fd monitor = oxd_driver_open(kRtMonitorNode);
  if (monitor < 0) {
    OXD_LOGD("RT Monitor ERROR: open %s failed.\n", kRtMonitorNode);
    return;
  }
  OXD_LOGD("OXUIOCTL_RT_MON_Kick IOCTL:%d\n", value);
  // Going through uint32_t keeps the value at 32 bits: -1 is sent as 0xffffffff, where a direct
  // cast to a 64-bit unsigned long would extend the sign to 0xffffffffffffffff.
  oxd_driver_request_value(monitor.get(), kRtMonitorKickRequest,
                           static_cast<unsigned long>(static_cast<uint32_t>(value)));
}

// Carries out one command; the record may be changed into the reply.
Answer Dispatch(oxd_rtt_record* record) {
  const int32_t arg0 = record->arg0;
  switch (record->command) {
    case RTT_OXU_CHANGEMODE:
      return ChangeMode(*record);
    case RTT_OXU_CLEANDAL:
      OXD_LOGD("Got RTT_OXU_CLEANDAL: %s", record->data);
      dal_ui_clean();
      return Answer::kReply;
    case RTT_OXU_SWITCH_DAL_BEEP:
      OXD_LOGD("Got RTT_OXU_SWITCH_DAL_BEEP: %d", arg0);
      if (oxu_load_is_customer_built()) {
        OXD_LOGE("switch dal/dvibrate denied\n");
        return Answer::kNoReply;
      }
      // The unsigned cast lets one comparison reject negatives as well: -1 becomes 4294967295,
      // which is above 1. A bad value is logged and still answered, unlike the denied customer
      // build, which gets no reply.
      if (static_cast<uint32_t>(arg0) > 1) {
        OXD_LOGE("Invalid dal/vibrate switch %d", arg0);
      } else {
        oxd_config_switch_dal_and_vibrate(arg0);
      }
      return Answer::kReply;
    case RTT_OXU_SET_DB_COUNT:
      OXD_LOGD("Got RTT_OXU_SET_DB_COUNT: %d", arg0);
      oxd_config_set_db_count(arg0);
      return Answer::kReply;
    case RTT_OXU_SET_FATAL_DB_COUNT:
      OXD_LOGD("Got RTT_OXU_SET_FATAL_DB_COUNT: %d", arg0);
      oxd_config_set_fatal_db_count(arg0);
      return Answer::kReply;
    case RTT_OXU_FILTER_THIRD_PARTY:
      OXD_LOGD("Got RTT_OXU_FILTER_THIRD_PARTY");
      oxd_config_filter_3party(arg0);
      return Answer::kReply;
    case RTT_OXU_SWITCH_EXP_LEVEL:
      OXD_LOGD("Got RTT_OXU_SWITCH_EXP_LEVEL: %d", arg0);
      if (oxu_load_is_customer_built()) {
        OXD_LOGE("switch exception level denied\n");
        return Answer::kNoReply;
      }
      oxd_config_switch_exp_level(arg0);
      return Answer::kReply;
    case RTT_OXU_GET_EXCEPTION_RUNNING:
      // The one command that writes into the record; for the others a reply carries the client's
      // own fields back, with the status changed.
      FillWorkerList(record);
      return Answer::kReply;
    case RTT_OXU_HANG_DETECT_TIMEOUT:
      KickRtMonitor(arg0);
      return Answer::kReply;
    case RTT_OXU_SWITCH_FTRACE:
      OXD_LOGD("Got RTT_OXU_SWITCH_FTRACE: %d", arg0);
      // As with the beep switch, the cast covers the lower bound: 0 to 4 are applied, while -1 and
      // 5 are logged and still answered.
      if (static_cast<uint32_t>(arg0) > 4) {
        OXD_LOGE("Invalid ftrace switch %d", arg0);
      } else {
        oxd_config_switch_ftrace(arg0);
      }
      return Answer::kReply;
    case RTT_OXU_REINIT:
      OXD_LOGD("Got RTT_OXU_REINIT");
      oxd_config_get_prebuilt_packages();
      return Answer::kReply;
    case RTT_OXU_SWITCH_WTF_EXCEPTION:
      OXD_LOGD("Got RTT_OXU_SWITCH_WTF_EXCEPTION");
      oxd_config_switch_wtf(arg0);
      return Answer::kReply;
    case RTT_OXU_SWITCH_LOG_STATUS:
      OXD_LOGD("Got RTT_OXU_SWITCH_LOG_STATUS");
      oxd_config_switch_log_status(arg0);
      return Answer::kReply;
    case RTT_OXU_REBOOT_SYSTEM:
      OXD_LOGD("Got RTT_OXU_REBOOT_SYSTEM");
      return Answer::kNoReply;
    case RTT_OXU_GET_LAST_SHUTDOWN:
      OXD_LOGD("Got RTT_OXU_GET_LAST_SHUTDOWN");
      return Answer::kReply;
    case RTT_OXU_COPY_DATA_TO_VENDOR:
      copy_data_to_vendor();
      return Answer::kNoReply;
    case RTT_OXU_DUMP_BUGREPORT:
      OXD_LOGD("Got RTT_OXU_DUMP_BUGREPORT");
      oxd_dump_bugreport(arg0);
      return Answer::kReply;
    case RTT_OXU_COPY_SLOG:
      copy_slog(arg0);
      return Answer::kNoReply;
    case RTT_OXU_SET_PROP:
      OXD_LOGD("Got RTT_OXU_SET_PROP");
      oxd_set_vendor_prop("gsm.version.baseband");
      return Answer::kReply;
    case RTT_OXU_CALLBACK:
      OXD_LOGD("Got RTT_OXU_CALLBACK");
      oxu_callback_to_client();
      return Answer::kReply;
    case RTT_OXU_SET_SWT_FLAG:
      OXD_LOGD("Got RTT_OXU_SET_SWT_FLAG: %d", arg0);
      oxd_config_set_swt_flag(arg0);
      return Answer::kReply;
    // An unknown command closes without a reply, which looks to the client like a refused one.
    default:
      OXD_LOGE("Unknown command id %d", static_cast<int>(record->command));
      return Answer::kNoReply;
  }
}

int rttd_event_arrived(oxd_report_generator* generator) {
  return oxd_accept_connection(generator, "rttd_event_arrived", "rttd");
}

}  // namespace

// Owns the connection and closes it on each return; for kNoReply that close is the whole answer.
void rttd_handle_request(int connection) {
  unique_fd fd(connection);
  struct ucred cred = {};
  if (!oxd_peer_credentials(fd.get(), &cred)) {
    OXD_LOGE("%s: fd %d cannot get credentials(%d), %s", "rttd_handle_request", fd.get(), errno,
             strerror(errno));
    return;
  }
  oxd_rtt_record record = {};
  int got = oxd_read_within(fd.get(), &record, sizeof(record), kReadSeconds);
  // A partial record is not dispatched. With 60 of the 108 bytes read, the log shows 60 and "short
  // record"; for a failed read it shows errno.
  if (got != static_cast<int>(sizeof(record))) {
    // A short record is as unusable as a failed read.
    OXD_LOGE("%s: Read 64_socket failed(%d), %s", "rttd_handle_request", got < 0 ? errno : got,
             got < 0 ? strerror(errno) : "short record");
    return;
  }
  // The client need not have ended its text with a zero. Without this, the "%s" logs and the atoi
  // in ChangeMode could read past data.
  record.data[sizeof(record.data) - 1] = '\0';
  OXD_LOGD("requesting from: pid=%d cmd=%d\n", cred.pid, static_cast<int>(record.command));
  if (Dispatch(&record) == Answer::kNoReply) return;
  // Set only on the reply path. It tells the client that the command was answered, not that its
  // value was applied: an out-of-range beep switch gets 1 too.
  record.status = 1;
  fop_safe_write(fd.get(), &record, sizeof(record));
}

oxd_report_generator* rttd_create_generator() {
  int fd = oxd_listen_abstract(OXD_RTT_SOCKET_NAME);
  if (fd < 0) {
    OXD_LOGE("Fail to open 64_rtt command socket: %s", strerror(errno));
    return nullptr;
  }
  // No kGeneratorFork here, unlike the report server: the handlers change settings that the main
  // process owns, and a forked child would change only its own copy.
  return new oxd_report_generator{fd, kGeneratorWatch, rttd_handle_request, nullptr,
                                  rttd_event_arrived};
}
