/*
 * Turns a dumped report into a stored package: a one-line summary is written into the work folder,
 * the folder's files are zipped, a slot under the database root is found and the result is
 * announced. oxd_report_complete drives these steps. It builds the summary line once at the start,
 * adds the archive size as a suffix after the zip is closed, and passes both to the summary check
 * and the history. Except for hang_detect packages, the slot search, that check and the list
 * updates run under a lock on oxu.lck, which keeps other completing processes out.
 */
#include "package_completion.h"

#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <android-base/properties.h>
#include <android-base/unique_fd.h>

#include "archive_scramble.h"
#include "command_runner.h"
#include "dashboard.h"
#include "file_mode.h"
#include "fork_gate.h"
#include "liboxd.h"
#include "oxd_log.h"
#include "oxd_settings.h"
#include "package_archive.h"
#include "package_display.h"
#include "package_main_text.h"
#include "package_hold.h"
#include "package_open.h"
#include "package_permissions.h"
#include "package_slot.h"
#include "vibration_alarm.h"

using android::base::GetProperty;
using android::base::unique_fd;

namespace {

constexpr off_t kListLimit = 1024000;
constexpr size_t kSummaryMax = 2047;  // summary line and size suffix
constexpr uid_t kLogId = 1045;

// O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and O_CLOEXEC
// keeps the descriptor out of programs started by exec. The mode counts only together with
// O_CREAT, so callers that open existing files pass 0.
unique_fd Create(const std::string& path, int flags, mode_t mode) {
  return unique_fd(TEMP_FAILURE_RETRY(open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)));
}

// Broadcasts name only the module: it stands in for an empty process text.
std::string ModuleText(const oxd_report_record* record) {
  const uint32_t c = record->exp_class;
  // Class 4 with process "P" gives "P"; class 4 with an empty process, or class 1 with any
  // process, gives the module.
  const bool by_process = (c == 4 || c == 5 || c == 6 || c == 8) && record->process[0] != '\0';
  return by_process ? record->process : record->module;
}

// A summary or list field: its first line, with the field separator escaped,
// so that one package stays one line of the history and the file tree.
std::string SingleLineField(const char* text) {
  // strcspn returns the full length when there is no line break, so such a text is kept whole.
  // "a,b\r\nnext" becomes "a.b", and a text that starts with a line feed becomes an empty field.
  std::string field(text, strcspn(text, "\r\n"));
  for (char& c : field) {
    if (c == ',') c = '.';
  }
  return field;
}

// A mark other than "1" needs class 3 and a backtrace that holds both the abort symbol and a
// runtime library name. The asan names are tested first, so a backtrace naming both runtimes is
// marked uasan_issue.
const char* SanitizerMark(const oxd_report_record* record) {
  if (record->exp_class != 3) return "1";
  const char* bt = record->backtrace;
  const bool abort = strstr(bt, "__sanitizer::Abort") != nullptr;
  if (abort && (strstr(bt, "libclang_rt.asan-arm-android.so") != nullptr ||
                strstr(bt, "libclang_rt.asan-aarch64-android.so") != nullptr)) {
    return "uasan_issue";
  }
  if (abort && strstr(bt, "libclang_rt.hwasan-aarch64-android.so") != nullptr) return "hwasan_issue";
  return "1";
}

// Appends line to a list file, which is dropped first once it has grown
// past the limit.
void AppendToList(const std::string& path, const std::string& line, const char* function,
                  const char* open_failure, const char* write_failure) {
  struct stat st = {};
  // At 1024000 bytes the line is still appended; at 1024001 the list is dropped and starts again
  // with this line. Check, removal and open are separate steps, so the caller has to hold the
  // database lock or another process could drop the file in between.
  if (lstat(path.c_str(), &st) == 0 && st.st_size > kListLimit) unlink(path.c_str());
  // The first try leaves out O_CREAT, so the mode is set only when the list had to be created and
  // an existing list keeps its own.
  unique_fd fd = Create(path, O_RDWR | O_APPEND, 0);
  if (fd < 0) {
    fd = Create(path, O_RDWR | O_APPEND | O_CREAT, 0644);
    if (fd >= 0) oxd_apply_file_mode(path, 0644);
  }
  if (fd < 0) {
    // Both messages are printf formats: open_failure takes the function name, write_failure an int
    // and a string. A caller's text has to fit these arguments.
    OXD_LOGE(open_failure, function);
    return;
  }
  if (fop_safe_write(fd.get(), line.data(), line.size()) < 0) {
    OXD_LOGE(write_failure, errno, strerror(errno));
  }
}

// Has to run before archive_dumped_files_to_db, which collects the folder's files. O_EXCL leaves
// an existing COMMIT_INFO untouched, and a failure is only logged, so the package completes
// without the id.
void ReserveCommitId(const std::string& folder) {
  std::string path = (folder + "/COMMIT_INFO").substr(0, 63);
  // A new file in the package folder, for the archive alone.
  unique_fd fd = Create(path, O_RDWR | O_CREAT | O_EXCL, 0640);
  if (fd < 0) {
    OXD_LOGE("%s: Failed to open file %s(%s)", "reserve_commit_id", path.c_str(), strerror(errno));
    return;
  }
  std::string id = oxd_commit_id().substr(0, 63);
  if (fop_safe_write(fd.get(), id.data(), id.size()) < 0) {
    OXD_LOGE("%s: Failed to write file %s", "reserve_commit_id", path.c_str());
  }
}

// Callers pass errno as an argument, so its value is taken before the calls in here can change it.
// The -1 lets them return this call directly; no files are removed here.
int Fail(oxd_report_record* record, int code, int error) {
  dashboard_child_update(0, getpid(), -1, static_cast<int>(record->exp_class));
  std::string folder = record->db_path;
  notify_fail({code, folder.c_str(), error});
  return -1;
}

}  // namespace

std::string oxd_summary_line(const oxd_report_record* record) {
  std::string module = ModuleText(record);
  for (char& c : module) {
    if (c == ',') c = '.';
    if (c == '\n' && g_oxd_force_config.exp_dir_switch != 1) c = ' ';
  }
  // The cut at 511 characters leaves about half of the 1024-byte line to the other nine fields;
  // snprintf cuts whatever still runs over.
  module = module.substr(0, 511);
  char line[1024];
  // Ten fields, of which the fourth is 98 only for a detail of exactly "direct_coredump". Class 3
  // with pid 12, tid 13, level 1, type "Y", module "m" and time "T" gives the class name and then
  // ",12,13,99,/data/vendor/core/,1,Y,m,T,1".
  snprintf(line, sizeof(line), "%s,%d,%d,%d,%s,%d,%s,%s,%s,%s",
           oxu_get_exp_name(static_cast<int>(record->level), static_cast<int>(record->exp_class)),
           record->pid, record->tid, strcmp(record->detail, "direct_coredump") == 0 ? 98 : 99,
           "/data/vendor/core/", record->level, SingleLineField(record->exp_type).c_str(),
           module.c_str(), SingleLineField(record->exp_time).c_str(), SanitizerMark(record));
  return line;
}

// A file that differs is deleted and written anew. One that can't be opened, a missing one
// included, is only logged and not created. The caller gets no result: the outcome shows in the
// log alone.
void check_zz_internal_result(const std::string& folder, const std::string& line,
                              const std::string& suffix) {
  // A line from oxd_summary_line has at most 1023 characters and the size suffix adds about twenty
  // at most, so this cut does not touch what oxd_report_complete passes.
  const std::string expected = (line + suffix).substr(0, kSummaryMax);
  if (folder.empty()) {
    OXD_LOGE("%s: db dump check failed due to null pointer", "check_zz_internal_result");
    return;
  }
  const std::string path = (folder + "/ZZ_INTERNAL").substr(0, 127);
  {
    unique_fd fd = Create(path, O_RDONLY, 0);
    if (fd < 0) {
      OXD_LOGE("%s: Failed to open file '%s'", "check_zz_internal_result", path.c_str());
      return;
    }
    // The whole file up to one byte past the longest expected text: a longer
    // file never matches, and a file of the expected text is read whole.
    std::string content(kSummaryMax + 1, '\0');
    size_t have = 0;
    // One read may return fewer bytes than asked for, so the loop goes on until the buffer is full
    // or read returns 0 at the end of the file.
    while (have < content.size()) {
      ssize_t n = TEMP_FAILURE_RETRY(read(fd.get(), content.data() + have, content.size() - have));
      if (n < 0) {
        OXD_LOGE("%s: Failed to read data from file '%s'", "check_zz_internal_result",
                 path.c_str());
        return;
      }
      if (n == 0) break;
      have += static_cast<size_t>(n);
    }
    // Drops the unread zero bytes; with them left in, a shorter file would never equal the
    // expected text.
    content.resize(have);
    if (content == expected) {
      OXD_LOGI("%s: %s/ZZ_INTERNAL done", "check_zz_internal_result", folder.c_str());
      return;
    }
    OXD_LOGI("%s: Not match, current content of ZZ_INTERNAL is [%s]", "handle_zz_internal_error",
             content.c_str());
  }
  if (unlink(path.c_str()) != 0) {
    OXD_LOGE("%s: Removed %s fail, error: %s", "handle_zz_internal_error", path.c_str(),
             strerror(errno));
    return;
  }
  OXD_LOGI("%s: removed %s done, try to generate a new ZZ_INTERNAL file again",
           "handle_zz_internal_error", path.c_str());
  // O_EXCL makes sure the text goes into a file created by this call: if the name has been taken
  // again since the unlink, the open fails.
  unique_fd fd = Create(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    OXD_LOGE("%s: Failed to open %s, error: %s", "handle_zz_internal_error", path.c_str(),
             strerror(errno));
    return;
  }
  // Reached only when the old file had content, since an empty file already matches an empty text.
  // The new file then stays empty.
  if (expected.empty()) {
    OXD_LOGE("%s: write %s zero byte", "handle_zz_internal_error", path.c_str());
  } else if (fop_safe_write(fd.get(), expected.data(), expected.size()) < 0) {
    OXD_LOGE("%s: Failed to write %s, error: %s", "handle_zz_internal_error", path.c_str(),
             strerror(errno));
  } else {
    OXD_LOGI("%s: write %s successfully, length is %d", "handle_zz_internal_error", path.c_str(),
             static_cast<int>(expected.size()));
  }
}

void reserve_build_info(const std::string& folder) {
  // GetProperty falls back to "unknown" for a property that is unset or empty. The 255-character
  // cut below takes from the end, so the project line is the first to suffer.
  std::string text = oxd_build_text() + "\n" + "Modem Version: " +
                     GetProperty("gsm.version.baseband", "unknown") + "\n" +
                     "Project: " + GetProperty("vendor.gsm.project.baseband", "unknown") + "\n";
  text = text.substr(0, 255);
  std::string path = (folder + "/BUILD_INFO").substr(0, 63);
  unique_fd fd = Create(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    OXD_LOGE("%s: Failed to open file %s(%s)", "reserve_build_info", path.c_str(), strerror(errno));
    return;
  }
  // In the slot folder, beside the archive: readers read it, no one else
  // writes it.
  oxd_apply_file_mode(path, 0644);
  if (fop_safe_write(fd.get(), text.data(), text.size()) < 0) {
    OXD_LOGE("%s: Failed to write file %s", "reserve_build_info", path.c_str());
  }
}

// The display part depends on the settings, but the property at the end is set for level 0 even
// when the display is off or can't be opened.
void notify_ok(const oxd_report_record* record) {
  if (g_oxd_setting.mode <= 2 && g_oxd_setting.dal_enable == 1) {
    alarm_vibrate();
    PackageDisplay display;
    if (!display.usable()) {
      OXD_LOGE("show DAL UI fail\n");
    } else {
      time_t now = time(nullptr);
      struct tm local = {};
      oxd_localtime(&now, &local);
      char clock[16];
      strftime(clock, sizeof(clock), "%H:%M", &local);
      char text[kDisplayTextSize];
      int n = snprintf(text, sizeof(text), ">>%s/%s\n  %s %s\n", defect_attr_string(record->level),
                       oxu_get_exp_name(static_cast<int>(record->level),
                                        static_cast<int>(record->exp_class)),
                       record->db_path, clock);
      // snprintf returns the length the full text would have had. If that reaches the buffer size,
      // text + n would point past the usable space, so the second part is left out.
      if (n >= 0 && static_cast<size_t>(n) < sizeof(text)) {
        snprintf(text + n, sizeof(text) - n, "%s  %s [done]\n", "", ModuleText(record).c_str());
      }
      const uint32_t c = record->exp_class;
      // Classes up to 8 are red at every level, 9 to 13 at none, and 14 upwards only at level 0 or
      // 1: class 14 is red at level 1 but not at level 2.
      const bool red = c <= 8 || (c >= 14 && record->level <= 1);
      int rc = red ? display.SetColors(0x0000FF00, 0x00FF0000, 0x00FF0000)
                   : display.SetColors(0x000000FF, 0x00FFFF00, 0x00FFFF00);
      if (rc < 0) OXD_LOGE("setcolor ioctl failed");
      if (display.Show(text) < 0) {
        OXD_LOGE("show DAL failed\n");
        OXD_LOGE("show DAL UI fail\n");
      }
    }
  }
  if (record->level == 0) {
    std::string value = std::to_string(record->exp_class) + ":" + record->db_path;
    android::base::SetProperty("vendor.debug.qrn.oxu.db", value.substr(0, 63));
  }
}

void oxd_update_db_history(const oxd_report_record* record, const std::string& line,
                           const std::string& suffix) {
  const std::string& path = oxd_exception_folders().db_history;
  if (path.empty()) return;
  // The text is cut before the line feed is added, so an entry has at most 1023 bytes and still
  // ends its line.
  std::string text = (std::string(record->db_path) + "," + line + suffix).substr(0, 1022) + "\n";
  AppendToList(path, text, "oxd_update_db_history", "%s: fail to open db history file ",
               "write db history error(%d):%s");
}

void oxd_update_file_tree(const oxd_report_record* record) {
  std::string text = std::string(record->db_path) + "," + SingleLineField(record->exp_time) + "\n";
  AppendToList(kOxdFileTreeList, text, "oxd_update_file_tree", "%s: fail to open file_tree.txt ",
               "write file_tree.txt error(%d):%s");
}

int oxd_report_complete(oxd_report_record* record) {
  // A copy, because record->db_path is read again after the slot step as the package's place,
  // while the cleanup at the end has to remove this work folder.
  const std::string folder = record->db_path;
  const std::string summary_path = folder + "/ZZ_INTERNAL";
  const std::string line = oxd_summary_line(record);
  {
    // O_EXCL turns a ZZ_INTERNAL that already exists into failure 2903. The block closes the file
    // before the folder is archived.
    unique_fd fd = Create(summary_path, O_WRONLY | O_CREAT | O_EXCL, 0640);
    if (fd < 0) {
      OXD_LOGE("Open internal file for write fail:%s\n", strerror(errno));
      return Fail(record, 2903, errno);
    }
    fop_safe_write(fd.get(), line.data(), line.size());
  }
  auto archive = open_zip_file(folder);
  if (!archive) return Fail(record, 2911, errno);
  const uint32_t c = record->exp_class;
  if ((c == 3 || c == 4 || c == 5) &&
      GetProperty("persist.vendor.oxu.dump.bugreport", "disable").rfind("enable", 0) == 0) {
    archive_exe_to_db(archive.get(), folder, "BUGREPORT", 300, {"/system/bin/bugreportz"});
  }
  ReserveCommitId(folder);
  archive_dumped_files_to_db(archive.get(), folder);
  oxd_close_peer_folder(record);
  // Copied because the archive object is released before its path is last used.
  const std::string archive_path = archive->path();
  if (archive->Close("V1715") != 0) {
    OXD_LOGE("%s: error in closing zip file %s, remove it", "oxd_report_complete",
             archive_path.c_str());
    int error = errno;
    unlink(archive_path.c_str());
    return Fail(record, 2931, error);
  }
  archive.reset();
  modified_file_header(archive_path);

  std::string suffix;
  struct stat st = {};
  if (stat(archive_path.c_str(), &st) == 0) {
    // The size is known only now, after the header step, so it is appended to the summary on disk:
    // 345 bytes give ",345". The later check expects line and suffix together.
    suffix = "," + std::to_string(static_cast<long long>(st.st_size));
    OXD_LOGI("%s: DB file '%s' size is %lld", "oxd_report_complete", archive_path.c_str(),
             static_cast<long long>(st.st_size));
    unique_fd fd = Create(summary_path, O_WRONLY | O_APPEND, 0);
    if (fd >= 0) fop_safe_write(fd.get(), suffix.data(), suffix.size());
  } else {
    return Fail(record, 3025, errno);
  }

  const std::string root = record->db_root;
  const std::string lock_path = root + "/oxu.lck";
  unique_fd lock = Create(lock_path, O_RDWR, 0);
  // Opening without O_CREAT first keeps the ownership change to the case where the lock file was
  // missing.
  if (lock < 0) {
    lock = Create(lock_path, O_RDWR | O_CREAT, 0600);
    if (lock >= 0 && oxu_load_is_user_built() && root == oxd_exception_folders().root) {
      fchown(lock.get(), kLogId, kLogId);
    }
  }
  if (lock < 0) {
    OXD_LOGE("%s: Can't open db path %s, error %s\n", "oxd_report_complete", root.c_str(),
             strerror(errno));
    return Fail(record, 3018, errno);
  }
  // Only the daemon's own processes take this lock: a lock file others can
  // open would let any local process hold it and stall every completion.
  fchmod(lock.get(), oxd_customer_user_build() ? 0660 : 0600);

  // This case returns before the lock is requested, so it never waits for another process. It also
  // skips the summary check, the build information and both lists.
  if (strstr(record->module, "other hang_detect") != nullptr) {
    oxd_find_hang_detect_slot(record);
    notify_ok(record);
    oxd_remove_package(folder);
    oxd_package_placed();
    dashboard_child_update(0, getpid(), -1, static_cast<int>(c));
    return 0;
  }
  // With start and length zero the lock covers the whole file. It belongs to the process: closing
  // any descriptor of oxu.lck releases it, so nothing up to lock.reset() may open and close that
  // file, and threads of one process don't exclude each other.
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (TEMP_FAILURE_RETRY(fcntl(lock.get(), F_SETLKW, &whole)) != 0) {
    OXD_LOGE("%s: Can't find db slot, lock fd %d failed %s", "oxd_report_complete", lock.get(),
             strerror(errno));
    int error = errno;
    lock.reset();
    return Fail(record, 3004, error);
  }
  // The folder switch wins over the level, so even a level 0 report goes through
  // oxd_change_db_folder when it is set.
  if (g_oxd_force_config.exp_dir_switch != 0) {
    oxd_change_db_folder(record);
  } else if (record->level == 0) {
    oxd_find_fatal_db_slot(record);
  } else {
    oxd_find_db_slot(record);
  }
  OXD_LOGI("%s: OK find db slot %s", "oxd_report_complete", record->db_path);
  check_zz_internal_result(record->db_path, line, suffix);
  if (c == 5) copy_process({"/system_ext/bin/oxu", "-s", "1"}, "", 5);
  if (g_oxd_force_config.exp_dir_switch == 0) reserve_build_info(record->db_path);
  notify_ok(record);
  oxd_update_db_history(record, line, suffix);
  oxd_update_file_tree(record);
  lock.reset();
  // What is left of the package goes once the slot is free for others:
  // whatever its peer made in it costs this worker alone.
  oxd_remove_package(folder);
  oxd_package_placed();
  dashboard_child_update(0, getpid(), -1, static_cast<int>(c));
  return 0;
}
