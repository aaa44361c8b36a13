/*
 * Carries one native crash through the exchange with the core forwarder, from classification to
 * the finished package. The crash passes a chain of filters, and the first that objects leads to a
 * skip answer. Otherwise the package is opened and the forwarder gets its answer before the slower
 * unwinding and report writing start; the session then waits for its completion message and
 * acknowledges it. Skips and failures share one tail that sends an answer without a path. The log
 * property and the monitor timeout are process-wide state, so both exits restore them.
 */
#include "ne_core_session.h"

#include <poll.h>
#include <selinux/selinux.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <android-base/unique_fd.h>
#include <cutils/properties.h>

#include "crash_session_shared.h"
#include "dashboard.h"
#include "force_config.h"
#include "liboxd.h"
#include "live_backtrace.h"
#include "offline_unwind.h"
#include "oxd_cmd_record.h"
#include "oxd_log.h"
#include "oxd_property.h"
#include "package_completion.h"
#include "package_main_text.h"
#include "package_open.h"
#include "page_map_dump.h"
#include "process_policy.h"
#include "report_filter.h"
#include "report_record.h"
#include "tombstone.h"

using android::base::unique_fd;

namespace {

constexpr char kSession[] = "oxd_ne_core_session";
constexpr char kLogProperty[] = "vendor.debug.qrn.oxu.log";
constexpr int kFinishWaitMs = 480 * 1000;
constexpr size_t kMapLineMax = 1023;

// Case-sensitive, which is why need_skip asks for both "Cts" and "cts".
bool Contains(const char* text, const char* part) { return strstr(text, part) != nullptr; }

// Whether the maps of tid name the runtime library (a java process).
bool FindLib(int tid, const char* lib) {
  std::string path = "/proc/" + std::to_string(tid) + "/maps";
  std::unique_ptr<FILE, int (*)(FILE*)> maps(fopen(path.c_str(), "re"), fclose);
  if (maps == nullptr) {
    OXD_LOGI("%s: cannot open %s", "find_lib", path.c_str());
    // Unreadable maps count as the library being absent, so need_skip then drops the crash.
    return false;
  }
  char line[kMapLineMax + 1];
  while (fgets(line, sizeof(line), maps.get()) != nullptr) {
    if (strstr(line, lib) != nullptr) {
      OXD_LOGI("find %s in %s", lib, path.c_str());
      return true;
    }
  }
  return false;
}

// Log route 1 keeps the property as it is. On other routes it is emptied whether or not this
// session set it.
void ClearLogProperty() {
  if (oxu_log_route() != 1) property_set(kLogProperty, "");
}

// Step 11 of the session: the tombstone, or the live backtraces, on a
// permissive device only.
void WriteDetail(oxd_report_record* record) {
  // security_getenforce gives 1 when enforcing and -1 on error, so both leave without any detail.
  if (security_getenforce() != 0) return;
  if (oxu_engrave_tombstone(record) == 1) {
    char copy[4096];
    oxd_curr_log_path_gen(record, copy, sizeof(copy), kDetailTextFile);
    // record->detail still names the tombstone here, so the copy must come before the marker text
    // replaces it.
    fop_copy_file(record->detail, copy);
    oxd_copy_text(record->detail, "direct_coredump");
    return;
  }
  // Without a crashed thread id there is no single backtrace to take, but the detail file goes by
  // pid and is still made.
  if (record->tid != 0) bt_ne_thread_without_attach(record);
  generate_detail_file(record);
}

}  // namespace

// The rules are tried in order and the first match decides. This is not a pure query: the logd
// rule also forces the dump, so call it once per crash.
int need_skip(oxd_report_record* record) {
  const char* module = record->module;
  if ((Contains(module, "Cts") || Contains(module, "cts")) &&
      oxd_property("persist.vendor.qrn.oxu.skip.cts.ne", "yes") == "yes") {
    OXD_LOGE("skip %s NE", module);
    return 1;
  }
  if (Contains(module, "app_process") || Contains(module, "uiautomator") ||
      Contains(module, "Binder_")) {
    if (!FindLib(record->tid, "libart.so")) {
      OXD_LOGI("java process without libart.so");
      return 1;
    }
  }
  // The filter is on when the property is unset. All three further conditions must hold: a known
  // module, an untrusted label and a package that is not prebuilt.
  if (oxd_property_int("persist.vendor.qrn.oxu.filter").value_or(1) == 1 &&
      strcmp(module, "UNKNOWN") != 0 && oxd_is_untrusted_label(record->pid) &&
      !oxd_is_prebuilt_package(module)) {
    OXD_LOGE("Skipped - do not care third party apk");
    return 1;
  }
  if (Contains(module, "logd") && !oxu_load_is_customer_built()) {
    OXD_LOGI("force dump logd NE");
    oxd_set_force_ne();
    return 0;
  }
  if (Contains(module, "vendor.korvanel.hardware.oxu@1.1-service") && oxu_load_is_eng_built() &&
      oxd_property("ro.vendor.oxu.convert64", "null") == "1") {
    OXD_LOGI("skip oxu hidl service '%s'", module);
    return 1;
  }
  return 0;
}

// On failure the session falls through to its shared tail, which tries to send once more.
int notify_core_forwarder(int connection, const oxd_core_dump_answer& answer) {
  if (TEMP_FAILURE_RETRY(write(connection, &answer, sizeof(answer))) <= 0) {
    OXD_LOGE("%s: Fail to write response. err: %s, sess_fd:%d", "notify_core_forwarder",
             strerror(errno), connection);
    return 0;
  }
  return 1;
}

// The outcome is not returned: after a timeout or an error the caller goes on and completes the
// report just the same.
void oxd_wait_core_finish(int connection) {
  OXD_LOGI("%s begin(%d)", "oxd_wait_core_finish", connection);
  oxd_core_finish done = {};
  struct pollfd ready = {connection, POLLIN, 0};
  int waited = TEMP_FAILURE_RETRY(poll(&ready, 1, kFinishWaitMs));
  if (waited == 0) {
    OXD_LOGE("%s: Timed out reading ack from core forwarder\n", "oxd_wait_core_finish");
  } else if (waited < 0) {
    OXD_LOGE("%s: Error(ret:%d) reading ack from core forwarder: %s\n", "oxd_wait_core_finish",
             waited, strerror(errno));
  } else if (TEMP_FAILURE_RETRY(read(connection, &done, sizeof(done))) < 0) {
    OXD_LOGE("%s: Failed read ack from core forwarder: %s\n", "oxd_wait_core_finish",
             strerror(errno));
    done = {};
  }
  // The text may fill its array without a terminator, so strnlen bounds what is printed.
  OXD_LOGI("%s done(%d) %.*s", "oxd_wait_core_finish", done.status,
           static_cast<int>(strnlen(done.text, sizeof(done.text))), done.text);
}

int oxd_ne_core_session(oxd_report_record* record, int connection) {
  record->exp_class = kClassNative;
  // Init leaves before anything is written to the connection and before a package is opened.
  if (record->pid == 1) {
    OXD_LOGE("init NE.");
    return 1;
  }
  // Done before classification so that the steps after it already run with the changed log route.
  if (Contains(record->module, "logd")) {
    set_oxu_log_route(0);
    property_set(kLogProperty, "disable");
  }
  oxd_cmd_record descriptor = {};
  oxd_classify_crash(record, &descriptor, oxd_core_session_critical());
  oxd_core_dump_answer answer = {};
  bool kicked = false;
  bool skipped = true;
  // The order matters: a crash rejected by need_skip never reaches the dashboard update. skipped
  // starts as true, so the refusing branches need only log.
  if (need_skip(record) == 1) {
  } else if (dashboard_record_update(record) != 0) {
    OXD_LOGI("%s: skip duplicated exception \n", kSession);
  } else if (!oxd_direct_is_dump_coredump()) {
    OXD_LOGI("%s: user load skip direct-coredump\n", kSession);
  } else if (!oxd_report_filter(&descriptor)) {
    OXD_LOGI("%s: oxd_report_filter asked to skip\n", kSession);
  } else {
    skipped = false;
  }
  if (skipped) {
    answer.status = kCoreDumpSkipped;
  } else {
    // A negative descriptor means no package was opened; control then drops to the tail with the
    // answer as initialised.
    unique_fd main_text(oxd_begin_crash_dump(kSession, record, descriptor, &kicked));
    if (main_text >= 0) {
      do_predump(record);
      // This decides about the core alone. With kCoreDumpNotWanted the backtrace and the report
      // are still produced.
      if (oxd_report_filter_dump_enabled(&descriptor)) {
        answer.status = kCoreDumpWrite;
        get_curr_coredump_file(record, answer.path, sizeof(answer.path));
      } else {
        answer.status = kCoreDumpNotWanted;
      }
      if (!notify_core_forwarder(connection, answer)) {
        OXD_LOGE("%s: notify_core_forwarder failed\n", kSession);
      } else {
        OXD_LOGD("%s: notify core_forwarder to continue\n", kSession);
        // The unwind fills record->backtrace first, since WriteDetail may replace it with a live
        // one and the report is written after both.
        ne_direct_unwind(record);
        WriteDetail(record);
        oxd_write_crash_report(record, descriptor, main_text.get(), true);
        oxd_report_dumpstate(record, record->pid, record->tid, record->exp_class);
        oxd_wait_core_finish(connection);
        // The acknowledgement is one zero byte, sent even when the wait above timed out.
        char ack = 0;
        if (TEMP_FAILURE_RETRY(write(connection, &ack, 1)) != 1) {
          OXD_LOGE("%s Failed ack responding to core forwarder: %s\n", kSession, strerror(errno));
        }
        if (oxu_log_route() == 2) set_oxu_log_route(0);
        // Closes the main text before the report is completed; otherwise it would stay open until
        // the end of the scope.
        main_text.reset();
        oxd_report_complete(record);
        ClearLogProperty();
        if (kicked) set_rt_monitor_timeout(kRtMonitorNormal);
        return 1;
      }
    }
  }
  char abort_message[64];
  // For pid 1234 this is ".../abort_msg_1234". The fixed part is 33 characters, so a ten-digit pid
  // still fits in the 64 bytes.
  snprintf(abort_message, sizeof(abort_message), "/data/misc/oxu_interim/abort_msg_%d",
           record->pid);
  if (access(abort_message, F_OK) == 0 && unlink(abort_message) != 0) {
    OXD_LOGE("unlink %s fail: %s\n", abort_message, strerror(errno));
  }
  // After a failed send the path may already be filled in. It is wiped, while the status stays as
  // it was set.
  memset(answer.path, 0, sizeof(answer.path));
  notify_core_forwarder(connection, answer);
  ClearLogProperty();
  if (kicked) set_rt_monitor_timeout(kRtMonitorNormal);
  return 0;
}
