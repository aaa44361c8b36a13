#include "package_open.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <android-base/properties.h>

#include "command_runner.h"
#include "dashboard.h"
#include "file_mode.h"
#include "liboxd.h"
#include "oxd_log.h"
#include "oxd_settings.h"
#include "package_display.h"
#include "package_hold.h"
#include "package_permissions.h"

using android::base::GetProperty;

namespace {

constexpr uint64_t kMinimumFreeBytes = 10485760;
constexpr int kBootWaitSeconds = 60;
constexpr uid_t kLogId = 1045;
constexpr char kTmpfsPackages[] = "/data/data_tmpfs_log/oxu_exp";

int Fail(oxd_report_record* record, int code, const std::string& text, int error) {
  record->db_path[0] = '\0';
  notify_fail({code, text.c_str(), error});
  return -1;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

char* oxd_curr_log_path_gen(const oxd_report_record* record, char* buffer, size_t size,
                            const char* name) {
  if (size > 0) snprintf(buffer, size, "%s/%s", record->db_path, name);
  return buffer;
}

char* get_curr_log_temp_file(const oxd_report_record* record, char* buffer, size_t size) {
  return oxd_curr_log_path_gen(record, buffer, size, "CURRENT.dbg");
}

char* get_curr_coredump_file(const oxd_report_record* record, char* buffer, size_t size) {
  return oxd_curr_log_path_gen(record, buffer, size, "COREDUMP");
}

std::string get_curr_log_temp_file(const oxd_report_record* record) {
  return std::string(record->db_path) + "/CURRENT.dbg";
}

int oxd_wait_decrypt() {
  if (GetProperty("ro.crypto.type", "") == "file") {
    OXD_LOGI("%s done! file base encryption", "oxd_wait_decrypt");
    return 0;
  }
  std::string state = GetProperty("ro.crypto.state", "");
  std::string decrypt = GetProperty("vold.decrypt", "");
  if (state == "encrypted" && decrypt == "trigger_restart_framework") {
    OXD_LOGI("%s done! vold.decrypt:%s", "oxd_wait_decrypt", decrypt.c_str());
    return 0;
  }
  return state == "unencrypted" || state == "unsupported" ? 0 : 1;
}

void oxd_copy_file_from_tmpfs() {
  if (!Exists(kTmpfsPackages) || oxd_wait_decrypt() != 1) return;
  const std::string root = oxd_exception_folders().root.substr(0, 255);
  if (root.empty()) return;
  const std::string target = (root + "/tmpfs_db").substr(0, 255);
  if (!Exists(root)) dop_create_dirs_relabel(root.c_str(), 0755, 1);
  dop_create_dirs(target.c_str(), 0775, 1);
  copy_process({"/system/bin/cp", "-r", "-p", kTmpfsPackages, target}, "", 5);
  copy_process({"/system/bin/rm", "-f", "-r", kTmpfsPackages}, "", 5);
}

int oxd_report_dump_open(oxd_report_record* record) {
  while (oxd_wait_decrypt() == 1) sleep(2);
  struct statfs fs = {};
  if (statfs("/data", &fs) == 0 &&
      static_cast<uint64_t>(fs.f_bfree) * static_cast<uint64_t>(fs.f_bsize) < kMinimumFreeBytes) {
    OXD_LOGW("data partition left space is < 10M !");
    return Fail(record, 977, "data partition left space < 10M", 0);
  }
  const std::string root = oxd_exception_folders().root;
  OXD_LOGI("db base:%s", root.c_str());
  if (GetProperty("sys.boot_completed", "null") != "1") {
    for (int i = 0; i < kBootWaitSeconds && !Exists(root); ++i) {
      sleep(1);
      if (GetProperty("sys.boot_completed", "null") == "1") break;
    }
  }
  if (root.empty() || !Exists(root)) {
    OXD_LOGE("%s: the path '%s' is not exist, please check if the file system issue",
             "oxd_report_dump_open", root.c_str());
    char text[64];
    snprintf(text, sizeof(text), "device boot completed, but %s folder is still not exist",
             root.c_str());
    return Fail(record, 1013, text, 0);
  }
  const bool user_build = oxu_load_is_user_built();
  if (user_build) oxd_set_owner(root, kLogId, kLogId);

  const std::string temp = root + "/temp";
  dop_create_dirs(temp.c_str(), 0777, 1);
  if (!Exists(temp)) {
    int error = errno;
    OXD_LOGE("%s: Can't create temp directory %s, %s", "oxd_report_dump_open", temp.c_str(),
             strerror(error));
    return Fail(record, 1034, temp, error);
  }
  // Others write into it (crash peers, clients' files), so it is sticky: no
  // one renames or removes a package folder that is not theirs, and a mode
  // or file the daemon sets below goes where it meant.
  if (user_build) {
    oxd_set_mode(temp, oxd_customer_user_build() ? 01770 : 01777, kLogId, kLogId);
  } else {
    oxd_set_mode(temp, 01777);
  }

  // The folder is held from its creation on; the start-up cleaner may take
  // the temporary folder or a new package away just before, so try again.
  std::string pattern;
  for (int attempt = 0; attempt < 3; ++attempt) {
    pattern = temp + "/db.XXXXXX";
    if (attempt > 0) dop_create_dirs(temp.c_str(), 0777, 1);
    if (mkdtemp(pattern.data()) != nullptr && oxd_hold_package_folder(pattern)) break;
    pattern.clear();
  }
  if (pattern.empty()) {
    int error = errno;
    OXD_LOGE("%s: Can't create temp db directory %s/db.XXXXXX, %s", "oxd_report_dump_open",
             temp.c_str(), strerror(error));
    return Fail(record, 1052, root, error);
  }
  oxd_set_mode(pattern, 0777);
  oxd_copy_text(record->db_path, pattern);
  OXD_LOGD("%s: Using %s", "oxd_report_dump_open", record->db_path);

  const std::string main_text = pattern + "/" + kMainTextFile;
  int fd = open(main_text.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    int error = errno;
    OXD_LOGE("%s: Open %s failed (%s), choose next db slot", "oxd_report_dump_open",
             main_text.c_str(), strerror(error));
    dop_delete_dir(pattern.c_str());
    return Fail(record, 1067, root, error);
  }
  const std::string archive = pattern + "/CURRENT.dbg";
  int archive_fd = open(archive.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (archive_fd < 0) {
    OXD_LOGE("%s: Create %s failed (%s)", "oxd_report_dump_open", archive.c_str(), strerror(errno));
  } else {
    fchmod(archive_fd, 0666);
    close(archive_fd);
  }
  oxd_copy_text(record->db_root, root);
  dashboard_child_update(1, getpid(), record->pid, static_cast<int>(record->exp_class));
  return fd;
}
