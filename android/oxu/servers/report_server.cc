// The exception report server: processes that detect an exception report it
// on the socket named by the support library; a forked worker reads the
// request, decides whether it deserves a package and writes it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <android-base/unique_fd.h>
#include <android_selinux/enforce.h>
#include <cutils/sockets.h>

#include "crash_intake.h"
#include "client_data_protocol.h"
#include "client_session.h"
#include "core_dump.h"
#include "core_request_peer.h"
#include "critical_module.h"
#include "dashboard.h"
#include "exception_driver.h"
#include "liboxd.h"
#include "listening_socket.h"
#include "oxd_cmd_record.h"
#include "oxd_log.h"
#include "oxd_property.h"
#include "oxd_settings.h"
#include "package_completion.h"
#include "package_main_text.h"
#include "package_open.h"
#include "package_slot.h"
#include "pre_dump.h"
#include "process_handle.h"
#include "process_policy.h"
#include "report_dumps.h"
#include "report_filter.h"
#include "report_generator.h"
#include "report_record.h"
#include "report_request.h"

using android::base::unique_fd;

namespace {

constexpr int kReadSeconds = 3;
// Dump copies the request's reserved word into record->db_opt, and Handle tests this bit there
// once Dump has run.
constexpr uint32_t kCoreDumpOption = 0x2000;
constexpr char kSwtPreDumpFile[] = "pre_dump.dbg";

enum class Outcome { kSkipped, kFailed, kDumped };

// Peers allowed to report on customer user builds with the security check.
bool PeerAllowed(pid_t pid) {
  if (!(oxu_load_is_customer_built() && oxu_load_is_user_built() && oxd_dynamic_security_check())) {
    return true;
  }
  if (check_socket(pid, nullptr, "u:r:shell:s0") || check_socket(pid, nullptr, "u:r:su:s0")) {
    OXD_LOGD("%s: client check failed!", "handle_ind_cmd");
    return false;
  }
  // Only with SELinux permissive (security_getenforce returns 0) must the peer also match one of
  // /system, /vendor or /apex; in enforcing mode the label test above decides alone.
  if (security_getenforce() == 0 && !check_socket(pid, "/system", nullptr) &&
      !check_socket(pid, "/vendor", nullptr) && !check_socket(pid, "/apex", nullptr)) {
    OXD_LOGD("%s: client check failed!", "handle_ind_cmd");
    return false;
  }
  return true;
}

// Looks for a worker slot that holds a class 3 exception of the same pid. If the dashboard cannot
// be read the answer is false, so the report is kept rather than dropped.
bool NativeCrashBeingDumped(uint32_t pid) {
  dashboard_worker_entry entries[kDashboardWorkers];
  if (dashboard_get_status(entries) != 0) return false;
  for (const dashboard_worker_entry& entry : entries) {
    if (entry.exception_pid == static_cast<int32_t>(pid) && entry.exp_class == 3) return true;
  }
  return false;
}

void NotifyCameraDump(const std::string& process_name) {
  unique_fd driver = oxd_driver_open(kOxdDriverNode);
  if (driver < 0) {
    OXD_LOGE("%s: open device failed, %s\n", "handle_ind_cmd", strerror(errno));
    return;
  }
  int on = 1;
  if (oxd_driver_request(driver.get(), kOxdDumpStatusRequest, &on, sizeof(on)) < 0) {
    OXD_LOGE("%s: Failed to notify oxd driver dump status for %s, error: %s", "handle_ind_cmd",
             process_name.c_str(), strerror(errno));
  } else {
    OXD_LOGI("%s: notify oxd driver dump status for %s", "handle_ind_cmd", process_name.c_str());
  }
}

// The skip checks; true when the report goes on to a package.
bool Deserved(oxd_report_record* record, oxd_cmd_record* cmd, const ReportRequest& request,
              int connection) {
  const uint32_t exp_class = cmd->arg;
  const bool unknown = strcmp(record->module, "UNKNOWN") == 0;
  // The name is looked up through the connection only while it is still UNKNOWN, and not for
  // classes 10, 13, 1001 and 1002, which keep UNKNOWN as their module.
  if (unknown && exp_class != 10 && exp_class != 13 && exp_class != 1001 && exp_class != 1002) {
    get_process_name_by_sfd(record->module, sizeof(record->module), connection);
  }
  // An unset or non-numeric property counts as 1, so the filter is on unless the property holds
  // another number. The name is compared again because the lookup above may just have replaced
  // UNKNOWN; a module that is still unknown is not filtered here.
  if (oxd_property_int(kFilterProperty).value_or(1) == 1 &&
      strcmp(record->module, "UNKNOWN") != 0 && oxd_is_untrusted_label(record->pid) &&
      !oxd_is_prebuilt_package(record->module)) {
    OXD_LOGE("Skipped - do not care third party apk");
    return false;
  }
  if (oxd_is_white_list_process(record->module) == 0) {
    OXD_LOGE("Skipped - process not in white list");
    return false;
  }
  // cmd->seq is compared as a pid: a class 9 report is dropped while a worker slot already holds a
  // class 3 exception of that process.
  if (exp_class == 9 && NativeCrashBeingDumped(cmd->seq)) {
    OXD_LOGV("Skipped res mon for NE pid:%d\n", static_cast<int>(cmd->seq));
    return false;
  }
  // The order matters: dashboard_record_update is not called for records that
  // dashboard_skip_unknown accepts, nor for reports dropped by the checks above.
  if (!dashboard_skip_unknown(record) && dashboard_record_update(record) == 1) {
    OXD_LOGV("process session - skipped \n");
    return false;
  }
  // A class 13 report with a pid gets its kind and level from the module: "surfaceflinger" gives
  // kind 11 and level 0, an unlisted name kind 12 and level 1. This comes before
  // oxd_report_filter, which receives the changed kind. Dump keeps the level, as it sets its own
  // for this class only when seq is 0.
  if (exp_class == 13 && cmd->seq != 0) {
    bool fatal = oxd_is_critical_module(record->module);
    cmd->cmd = fatal ? kKindFatal : kKindException;
    record->level = fatal ? 0 : 1;
  }
  if (oxd_report_filter(cmd) == 0) return false;
  if (request.process_name.find("camerahalserver") != std::string::npos) {
    NotifyCameraDump(request.process_name);
  }
  return true;
}

// Fills the record for its class and writes the main text.
int Dump(oxd_report_record* record, const oxd_cmd_record& cmd, const ReportRequest& request,
         int connection) {
  // Both ids restart from the no-data value, so a branch that sets only one, as class 13 does with
  // pid, leaves the other marked as absent instead of keeping what was there before.
  record->pid = static_cast<int32_t>(kOxdNoData);
  record->tid = static_cast<int32_t>(kOxdNoData);
  // Used by the default exception branch too, not just for warnings. It takes seq as the pid and
  // len as the tid, and clears the module, so Deserved must have finished with that name before
  // Dump runs.
  auto as_warning = [&] {
    record->module[0] = '\0';
    record->pid = static_cast<int32_t>(cmd.seq);
    record->tid = static_cast<int32_t>(cmd.len);
    record->db_opt = cmd.reserved;
  };
  switch (cmd.arg) {
    case 9:
    case 10:
    case 11:
      OXD_LOGI("'%s' raised", get_msg_exp_name(&cmd));
      as_warning();
      record->level = 2;
      if (cmd.arg == 9) return dump_resmon_info(record, connection, cmd.cmd);
      if (cmd.arg == 10) return dump_modem_warning_info(record, connection, cmd.cmd);
      return dump_wtf_warning_info(record, connection, cmd.cmd);
    case 13:
      OXD_LOGI("DB Dump indicated");
      if (cmd.seq == 0) record->level = 3;
      record->pid = static_cast<int32_t>(cmd.seq);
      record->db_opt = cmd.reserved;
      return dump_db_only(record, connection, cmd.seq);
    case 1001:
    case 1002:
      OXD_LOGI("'%s' raised", get_msg_exp_name(&cmd));
      as_warning();
      // Here a kind other than kKindException means level 2, while the default branch gives it
      // level 0: kind 13 ends as 2 here, kind 11 as 0 there.
      record->level = cmd.cmd == kKindException ? 1 : 2;
      oxd_copy_text(record->process_name, request.process_name);
      return dump_sys_report_info(record, connection);
    default:
      OXD_LOGI("%s '%s' raised", cmd.cmd == kKindFatal ? "FATAL" : "Exception",
               get_msg_exp_name(&cmd));
      as_warning();
      record->level = cmd.cmd == kKindException ? 1 : 0;
      oxd_copy_text(record->process_name, request.process_name);
      oxd_copy_text(record->crash_trace, request.crash_trace);
      return dump_exp_info(record, connection, cmd.cmd);
  }
}

// Moves a pending software-watchdog pre-dump into the package folder.
void CopySwtPreDump(const oxd_report_record& record) {
  if (!dir_is_exist(kSwtPreDumpDir)) {
    OXD_LOGE("%s: %s is not exist", "copy_swt_pre_dump_dir", kSwtPreDumpDir);
    return;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(kSwtPreDumpDir), closedir);
  if (!dir) {
    OXD_LOGE("%s: Failed to opendir %s\n", "copy_swt_pre_dump_dir", kSwtPreDumpDir);
    return;
  }
  while (struct dirent* entry = readdir(dir.get())) {
    if (strcmp(entry->d_name, kSwtPreDumpFile) != 0) continue;
    std::string source = std::string(kSwtPreDumpDir) + "/" + entry->d_name;
    struct stat st;
    // lstat does not follow links, so a symbolic link with the expected name is passed over and
    // only a regular file is copied.
    if (lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string target = std::string(record.db_path) + "/" + kSwtPreDumpFile;
    fop_copy_file(source.c_str(), target.c_str());
  }
  dir.reset();
  dop_delete_dir(kSwtPreDumpDir);
}

// Serves one report once the request has been read; the reply is sent by
// the caller.
Outcome Handle(const ReportRequest& request, int connection, const struct ucred& peer,
               oxd_report_record* record) {
  oxd_cmd_record cmd = request.cmd;
  if (!PeerAllowed(peer.pid)) return Outcome::kSkipped;
  preset_info(record, static_cast<int>(cmd.seq), static_cast<int>(cmd.len));
  record->exp_class = cmd.arg;
  if (!Deserved(record, &cmd, request, connection)) return Outcome::kSkipped;
  int dumped = Dump(record, cmd, request, connection);
  // On commercial builds the package folder is removed after the dump has run, and the result
  // counts as skipped so that the worker does not complete a package that is gone.
  if (is_commercial()) {
    dop_delete_dir(record->db_path);
    dashboard_child_update(0, getpid(), -1, -1);
    return Outcome::kSkipped;
  }
  // db_opt is filled by Dump, so this test must come after it. A refused or failed core is only
  // logged and does not change the outcome of the report.
  if (record->db_opt & kCoreDumpOption) {
    // The process is held once; the check and the dump are both of it.
    std::string hold_error;
    std::optional<ProcessHandle> target = ProcessHandle::Open(record->pid, &hold_error);
    if (!target) OXD_LOGE("%s", hold_error.c_str());
    if (!target || !oxd_core_request_allowed(peer, *target)) {
      OXD_LOGE("Can't manual coredump\n");
    } else {
      // From here on the package may hold a core of another process.
      record->holds_core = true;
      // A core asked for by anyone but root is written as if by its asker:
      // root's share of the partition stays for root's crashes.
      std::string error =
          oxu_process_coredump(*target, get_curr_log_temp_file(record), ox_db_xx_secret,
                               [&peer](const ProcessHandle& held) {
                                 return oxd_core_request_allowed(peer, held);
                               },
                               peer.uid == 0 ? DataWriter::kRoot : DataWriter::kApp);
      if (!error.empty()) OXD_LOGE("Dump process %d failed, %s", record->pid, error.c_str());
    }
  }
  if (dumped != 0) return Outcome::kFailed;
  oxd_report_dumpstate(record, record->pid, record->tid, record->exp_class);
  return Outcome::kDumped;
}

int oxd_process_event_arrived(oxd_report_generator* generator) {
  return oxd_accept_connection(generator, "oxd_process_event_arrived", "OXD");
}

}  // namespace

// Owns the connection: unique_fd closes it on each return. An unreadable request, another command
// type or missing credentials end the session without a reply.
void oxd_process_worker(int connection) {
  unique_fd fd(connection);
  oxd_client_session_begin(oxd_client_limits());
  ReportRequest request;
  if (!ReadReportRequest(fd.get(), kReadSeconds, &request)) return;
  if (request.cmd.cmd_type != kOxdCmdTypeReport) {
    OXD_LOGE("not support the command type (%s)\n",
             oxu_oxd_get_cmd_type_name(static_cast<int>(request.cmd.cmd_type)));
    return;
  }
  struct ucred cred = {};
  if (!oxd_peer_credentials(fd.get(), &cred)) {
    OXD_LOGE("cannot get credentials\n");
    return;
  }
  // The record is large; it lives on the heap, zeroed.
  auto record = std::make_unique<oxd_report_record>();
  Outcome outcome = Handle(request, fd.get(), cred, record.get());
  oxd_cmd_record reply = {kOxdCmdTypeReport, kOxdCmdDone, 0, 0, 0, 0};
  // The reply goes out whatever the outcome and before the completion work, so the client need not
  // wait for that work and cannot tell from the reply whether a package was made.
  fop_safe_write(fd.get(), &reply, sizeof(reply));
  if (outcome != Outcome::kDumped) return;
  // Copied before oxd_report_complete so that the pre-dump is already in the db_path folder when
  // completion runs.
  if (record->exp_class == 5) CopySwtPreDump(*record);
  oxd_report_complete(record.get());
}

oxd_report_generator* oxd_process_create_generator() {
  const char* name = oxu_get_ps_socket_server_name(-1);
  int fd = oxd_listen_abstract(name);
  if (fd < 0) {
    OXD_LOGE("failed to get socket '%s'", name);
    return nullptr;
  }
  // kGeneratorFork puts the worker in a child process, so a long dump does not hold up the event
  // loop, and what the worker changes in memory ends with it.
  return new oxd_report_generator{fd, kGeneratorFork | kGeneratorWatch, oxd_process_worker,
                                  nullptr, oxd_process_event_arrived};
}
