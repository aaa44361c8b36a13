/*
 * Writes the text that opens and closes a package's main file and runs the external program that
 * adds system state. Header and footer lines pass through one formatter, which feeds the file and,
 * on request, the Android log. The record's db_path must be set before the header or the program
 * run, since both hand it on; the header in turn fills in the record's exp_time.
 */
#include "package_main_text.h"

#include <sched.h>
#include <stdarg.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include <android-base/properties.h>

#include "command_runner.h"
#include "liboxd.h"
#include "oxd_log.h"
#include "process_policy.h"

using android::base::GetProperty;

namespace {

constexpr char kDumpstate[] = "/system_ext/bin/oxu_dumpstate_v2";
constexpr int32_t kNoPid = 0x7D5FF000;

void Banner(const oxd_report_record* record, int fd) {
  _iLOG(fd, 1, "$** *** *** *** *** *** *** *** %s *** *** *** *** *** *** *** **$\n",
        defect_attr_string(record->level));
}

}  // namespace

int _iLOG(int fd, int also_log, const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (n < 0) return n;
  // vsnprintf returns the length the whole text would need, so a 3000-character line counts as
  // 2047 here, the part that fits before the terminator.
  size_t len = std::min(static_cast<size_t>(n), sizeof(text) - 1);
  if (fd >= 0) fop_safe_write(fd, text, len);
  if (also_log && get_oxu_log_status() == 1 && oxu_log_route() != 0) {
    __android_log_print(ANDROID_LOG_INFO, "OXU_OXD", "%s", text);
  }
  return static_cast<int>(len);
}

const char* defect_attr_string(uint32_t level) {
  switch (level) {
    case 1:
      return "Exception";
    case 2:
      return "Warning";
    case 3:
      return "Remind";
    default:
      return "Fatal";
  }
}

std::string oxd_build_fingerprint(const char* property) { return GetProperty(property, ""); }

// An image name property; when it is not set here, the value the package's
// dumped property list holds.
static std::string ImageName(const oxd_report_record* record, const char* key) {
  std::string value = GetProperty(key, "None");
  if (value != "None") return value;
  // Filled beforehand, so the line still reads "None" if the lookup puts nothing in the buffer.
  char dumped[92] = "None";
  GetPropFromFile(record->db_path, key, dumped, sizeof(dumped));
  return dumped;
}

// Unset parts become "unknown", which keeps the shape: branch "b1", no release, display id "D2",
// platform "p3" and no fingerprint give "b1:D2:p3:S01,unknown".
std::string oxd_build_text() {
  std::string release = GetProperty("ro.vendor.korvanel.version.release", "unknown");
  if (release == "unknown") release = GetProperty("ro.build.display.id", "unknown");
  std::string fingerprint = oxd_build_fingerprint("ro.build.fingerprint");
  if (fingerprint.empty()) fingerprint = "unknown";
  return GetProperty("ro.vendor.korvanel.version.branch", "unknown") + ":" + release + ":" +
         GetProperty("ro.board.platform", "unknown") + ":S01," + fingerprint;
}

int oxd_report_dump_header(oxd_report_record* record, int main_fd) {
  Banner(record, main_fd);
  // The result is not looked at: the header is written whatever the program does.
  copy_process({kDumpstate, "-P", "-j", record->db_path}, "", 5);
  // Only this line is cut to 183 characters, not the function's text; the fingerprint comes last,
  // so it normally loses its tail first.
  _iLOG(main_fd, 1, "Build Info: '%s'\n", oxd_build_text().substr(0, 183).c_str());
  std::string system_fingerprint = oxd_build_fingerprint("ro.system.build.fingerprint");
  if (!system_fingerprint.empty()) {
    _iLOG(main_fd, 1, "QSXM Info: '%s'\n", system_fingerprint.c_str());
  } else {
    _iLOG(main_fd, 1, "Flavor Info: 'None'\n");
  }
  _iLOG(main_fd, 1, "QVIM Info: '%s'\n", ImageName(record, "ro.vendor.qvim_name").c_str());
  _iLOG(main_fd, 1, "QKIM Info: '%s'\n", ImageName(record, "ro.vendor.qkim_name").c_str());
  char now[260] = {};
  if (rtt_get_system_time(0, 1, now, sizeof(now)) == 0) {
    _iLOG(main_fd, 1, "Exception Log Time:%s\n\n", now);
  } else {
    _iLOG(main_fd, 1, "Exception Log Time:not known\n\n");
    // Drops anything the failed call left behind, so exp_time is set from an empty text.
    now[0] = '\0';
  }
  // The time text is "[time]"; a text without the bracket is taken whole.
  std::string text = now;
  // "[10:20]" becomes "10:20]" here and "10:20" below; without a closing bracket find gives npos
  // and substr keeps the rest.
  if (!text.empty() && text[0] == '[') text.erase(0, 1);
  oxd_copy_text(record->exp_time, text.substr(0, text.find(']')));
  return 0;
}

int oxd_report_dump_footer(oxd_report_record* record, int main_fd) {
  Banner(record, main_fd);
  return 0;
}

int oxd_report_dumpstate(oxd_report_record* record, int pid, int tid, uint32_t exp_class) {
  struct sched_param param = {};
  // Nice values count only under the normal policy, so that is set first; SCHED_OTHER requires the
  // zero priority in param. Neither change is undone on return.
  if (sched_setscheduler(0, SCHED_OTHER, &param) == 0) {
    setpriority(PRIO_PROCESS, 0, -20);
  } else {
    OXD_LOGE("oxu_dumpstate sched_setscheduler fail\n");
  }
  OXD_LOGD("%s: filepath %s, pid %d, tid %d, exp_class %d, db_opt %d", kDumpstate, record->db_path,
           pid, tid, exp_class, record->db_opt);
  std::vector<std::string> argv = {kDumpstate, "-j", record->db_path};
  const std::string cls = std::to_string(exp_class);
  const std::string opt = std::to_string(record->db_opt);
  // kNoPid marks an id as absent. Without a pid the program is told the exception type, and tid is
  // ignored; with one it gets the module name instead, plus "-t" when the thread is known too.
  if (pid == kNoPid) {
    argv.insert(argv.end(), {"-c", cls, "-d", opt, "-e", record->exp_type});
  } else if (tid == kNoPid) {
    argv.insert(argv.end(), {"-p", std::to_string(pid), "-c", cls, "-d", opt, "-n", record->module});
  } else {
    argv.insert(argv.end(), {"-p", std::to_string(pid), "-t", std::to_string(tid), "-c", cls, "-d",
                             opt, "-n", record->module});
  }
  copy_process(argv, "", 300);
  return 0;
}
