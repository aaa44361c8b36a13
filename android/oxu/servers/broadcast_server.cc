// The dropbox broadcast server "com.qrn.oxu.oxd_broadcast": one "tag@time"
// message per connection, handled by a forked worker that turns the
// dropbox entry into an exception package. Nothing is written back.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>
#include <cutils/sockets.h>

#include "critical_module.h"
#include "command_runner.h"
#include "dashboard.h"
#include "dropbox_entry.h"
#include "liboxd.h"
#include "listening_socket.h"
#include "oxd_cmd_record.h"
#include "oxd_log.h"
#include "oxd_property.h"
#include "oxd_settings.h"
#include "package_completion.h"
#include "package_main_text.h"
#include "package_open.h"
#include "process_policy.h"
#include "report_filter.h"
#include "report_generator.h"
#include "report_record.h"

using android::base::unique_fd;

namespace {

constexpr char kBroadcastSocket[] = "com.qrn.oxu.oxd_broadcast";
constexpr char kDumpsys[] = "/system/bin/dumpsys";
constexpr int kDumpsysSeconds = 15;
constexpr int kReadSeconds = 3;
constexpr unsigned kTombstoneWaitSeconds = 15;
constexpr uint32_t kWtfDbOption = 0x100000;

// Native crashes go straight to the core path when it is enabled.
bool CoreDirect() {
  // The property decides when it is set; otherwise the core path is on, except on user builds.
  const char* fallback = oxu_load_is_user_built() ? "disable" : "enable";
  return oxd_property("persist.vendor.oxuv.core.direct", fallback) == "enable";
}

// Picks the parser by class; a class without one gives an empty detail. Class 5 also passes the
// current time and the history folder, as its dumpsys call names no time to pick an entry by.
DropboxDetail ReadDetail(int exp_class, const std::string& detail_path) {
  std::ifstream in(detail_path);
  switch (exp_class) {
    case 3:
      return ParseTombstoneDetail(in);
    case 5:
      return ParseWatchdogDetail(in, time(nullptr), oxd_folders_for_switch(0).db_history);
    case 4:
    case 8:
    case 11:
      return ParseAppDetail(in);
    default:
      return DropboxDetail();
  }
}

// True when the report is to be dropped. The checks stop at the first that objects, so the
// dashboard only sees a report that passed the package and white-list checks.
bool Skipped(oxd_report_record* record, const oxd_cmd_record& cmd) {
  const char* module = record->module;
  // An unset property counts as 1, so this filter is on by default. com.example.game is dropped
  // unless the prebuilt list matches it, while system_server has no "com." in it and goes on. When
  // no list was loaded, oxd_is_prebuilt_package answers 1 and nothing is dropped here.
  if (oxd_property_int(kFilterProperty).value_or(1) == 1 && strcmp(module, "UNKNOWN") != 0 &&
      strstr(module, "com.") != nullptr && strcmp(module, "com.android.development") != 0 &&
      oxd_is_prebuilt_package(module) == 0) {
    OXD_LOGE("Skipped - do not care third party apk");
    return true;
  }
  if (oxd_is_white_list_process(module) == 0) {
    OXD_LOGE("Skipped - process not in white list");
    return true;
  }
  // A non-zero dashboard_skip_unknown bypasses the session check: the record is then not handed to
  // dashboard_record_update.
  if (!dashboard_skip_unknown(record) && dashboard_record_update(record) == 1) {
    OXD_LOGE("process session - skipped \n");
    return true;
  }
  return oxd_report_filter(&cmd) == 0;
}

void WriteMainText(oxd_report_record* record, int main_fd, int exp_class) {
  oxd_report_dump_header(record, main_fd);
  char line[128];
  snprintf(line, sizeof(line), exp_class == 11 ? "Defect Class: %s\n" : "Exception Class: %s\n",
           oxu_get_exp_name(static_cast<int>(record->level), exp_class));
  // The type text set from a tag in HandleEntry ends with its own blank line, so the process line
  // can follow it directly.
  std::string text = line;
  text += record->exp_type;
  text += "Current Executing Process: \n";
  if (exp_class == 3) text += record->process;
  text += record->module;
  text += "\n\n\nBacktrace: \n";
  text += record->backtrace;
  fop_safe_write(main_fd, text.data(), text.size());
  oxd_report_dump_footer(record, main_fd);
}

// Takes one entry from opening its package to completing or deleting it: dumpsys prints the entry
// into the package folder, the text is parsed into the record, and the filters then decide. The
// package has to be opened before they run, because the module name they judge is known only from
// the detail file inside it.
void HandleEntry(const DropboxMessage& message) {
  const int exp_class = message.exp_class;
  if (exp_class == 3 && CoreDirect()) {
    OXD_LOGD("%s: %s left to the core path", "broadcast_handle_request", message.tag.c_str());
    return;
  }
  auto record = std::make_unique<oxd_report_record>();
  record->exp_class = static_cast<uint32_t>(exp_class);
  if (exp_class == 3) sleep(kTombstoneWaitSeconds);  // the tombstone is still being written
  unique_fd main_fd(oxd_report_dump_open(record.get()));
  if (main_fd < 0) {
    OXD_LOGE("%s: cannot open the package for %s", "broadcast_handle_request",
             message.tag.c_str());
    return;
  }
  const std::string detail_path = std::string(record->db_path) + "/__exp_detail.txt";
  std::vector<std::string> argv = {kDumpsys, "dropbox", "-p", message.tag};
  // Class 5 is asked for by tag alone, so the output may hold several entries; watchdog_found
  // later tells whether a fitting one was there.
  if (exp_class != 5) argv.push_back(message.time);
  copy_process(argv, detail_path, kDumpsysSeconds);

  if (exp_class == 4 || exp_class == 5 || exp_class == 8) {
    oxd_copy_text(record->exp_type, "Exception Type: " + message.tag + "\n\n");
  } else if (exp_class == 11) {
    oxd_copy_text(record->exp_type, "Defect Type: " + message.tag + "\n\n");
    record->db_opt = kWtfDbOption;
  }
  DropboxDetail detail = ReadDetail(exp_class, detail_path);
  oxd_copy_text(record->module, detail.module);
  oxd_copy_text(record->backtrace, detail.backtrace);
  if (exp_class == 3 || exp_class == 4 || exp_class == 8 || exp_class == 11) record->pid = detail.pid;
  if (exp_class == 3) {
    record->tid = detail.tid;
    oxd_copy_text(record->process, detail.process);
    // Class 3 gets no type line from its tag, so without a parsed type the field stays as it was.
    if (!detail.exp_type.empty()) oxd_copy_text(record->exp_type, detail.exp_type);
  }

  uint32_t kind = kKindException;
  record->level = 1;
  // Needs record->module, so it comes after the parsing. Kind and level are set together: level 0
  // is fatal, 1 an exception, 2 a warning. Class 11 is handled last and so stays a warning even
  // for a critical module.
  if (oxd_is_critical_module(record->module)) {
    kind = kKindFatal;
    record->level = 0;
  }
  if (exp_class == 11) {
    kind = kKindWarning;
    record->level = 2;
  }
  // This record is not sent to anyone; it carries the kind and the class to oxd_report_filter.
  oxd_cmd_record cmd = {0, kind, 0, static_cast<uint32_t>(exp_class), 0, 0};
  // A class 5 report without a watchdog entry is dropped before Skipped runs, so it never reaches
  // the dashboard's session check.
  if ((exp_class == 5 && !detail.watchdog_found) || Skipped(record.get(), cmd)) {
    dop_delete_dir(record->db_path);
    dashboard_child_update(0, getpid(), -1, -1);
    return;
  }
  WriteMainText(record.get(), main_fd.get(), exp_class);
  oxd_report_dumpstate(record.get(), record->pid, 0, static_cast<uint32_t>(exp_class));
  oxd_report_complete(record.get());
}

int broadcast_event_arrived(oxd_report_generator* generator) {
  return oxd_accept_connection(generator, "broadcast_event_arrived", "OXD");
}

}  // namespace

void broadcast_handle_request(int connection) {
  // Owns the connection from here on, so each return closes it.
  unique_fd fd(connection);
  char buf[kBroadcastMessageMax];
  // A sender that never writes must not hold a worker for ever.
  struct pollfd ready = {fd.get(), POLLIN, 0};
  int waited = TEMP_FAILURE_RETRY(poll(&ready, 1, kReadSeconds * 1000));
  // poll leaves errno alone on a timeout; setting it lets the log below name the cause.
  if (waited == 0) errno = ETIMEDOUT;
  // A single read takes the message, so bytes past kBroadcastMessageMax are not looked at. buf
  // gets no terminator; its length travels with the string_view.
  ssize_t got = waited > 0 ? TEMP_FAILURE_RETRY(read(fd.get(), buf, sizeof(buf))) : -1;
  if (got < 0) {
    OXD_LOGE("read broadcast_fd fail, errno:%d", errno);
    return;
  }
  if (got == 0) {
    OXD_LOGE("%s: empty broadcast", "broadcast_handle_request");
    return;
  }
  DropboxMessage message = ParseDropboxMessage(std::string_view(buf, static_cast<size_t>(got)));
  OXD_LOGD("%s: tag '%s' time '%s' class %d", "broadcast_handle_request", message.tag.c_str(),
           message.time.c_str(), message.exp_class);
  HandleEntry(message);
}

oxd_report_generator* broadcast_create_generator() {
  int fd = oxd_listen_abstract(kBroadcastSocket);
  if (fd < 0) {
    OXD_LOGE("%s: failed to get socket %s, errno:%d", "broadcast_create_generator",
             kBroadcastSocket, errno);
    return nullptr;
  }
  // The generator takes over the listening descriptor and names broadcast_handle_request as the
  // handler of a connection.
  return new oxd_report_generator{fd, kGeneratorFork | kGeneratorWatch, broadcast_handle_request,
                                  nullptr, broadcast_event_arrived};
}
