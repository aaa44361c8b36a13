// Start-up and re-initialisation of the settings, the exception folders,
// the commit id and the package history files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <android-base/unique_fd.h>

#include "exception_driver.h"
#include "force_config.h"
#include "helper_process.h"
#include "liboxd.h"
#include "oxd_log.h"
#include "oxd_settings.h"
#include "process_policy.h"
#include "report_filter.h"
#include "slog_monitor.h"
#include "temp_folder_cleaner.h"

using android::base::unique_fd;

namespace {

constexpr char kProcVersion[] = "/proc/version";
constexpr size_t kCommitIdMax = 63;
constexpr gid_t kSystemGid = 1000;

// Both stay empty until init_oxd_setting fills them; the accessors hand out references to these
// very objects, so a later init changes what callers see.
oxd_folders g_folders;
std::string g_commit_id;

std::string ReadProcVersion(size_t limit) {
  std::string text(limit, '\0');
  // limit + 1 counts the terminator slot that std::string keeps behind its limit characters. A
  // result of zero or less gives an empty string.
  int got = fop_file_read_string(kProcVersion, text.data(), static_cast<int>(limit + 1));
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

int OpenVibratorNode(const char* path) {
  return TEMP_FAILURE_RETRY(open(path, O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
}

// Expects the three descriptors to be -1 on entry. If the single timed_output node opens, it lands
// in slot 0 and the others stay -1; otherwise duration, activate and, on a 5.10 kernel, state fill
// slots 0 to 2.
void OpenVibrator(const std::string& kernel_version) {
  int* fds = g_oxd_setting.vibrator_fds;
  fds[0] = OpenVibratorNode("/sys/class/timed_output/vibrator/enable");
  if (fds[0] >= 0) return;
  fds[0] = OpenVibratorNode("/sys/class/leds/vibrator/duration");
  fds[1] = OpenVibratorNode("/sys/class/leds/vibrator/activate");
  if (fds[0] < 0 && fds[1] < 0) OXD_LOGE("Can't open virbrator, %s\n", strerror(errno));
  if (kernel_version.find("5.10") != std::string::npos) {
    fds[2] = OpenVibratorNode("/sys/class/leds/vibrator/state");
    if (fds[2] < 0) OXD_LOGE("Can't open state virbrator, %s\n", strerror(errno));
  }
}

// The commit id: the first line "commit <id>".
void ReadCommitId() {
  std::ifstream in(kOxdCommitFile);
  if (!in) {
    OXD_LOGE("%s: failed to read commit configuration file", "oxd_get_commit_id");
    return;
  }
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 6, "commit") != 0) continue;
    size_t start = line.find_first_not_of(" \t\r", 6);
    // A "commit" line without an id does not end the search.
    if (start == std::string::npos) continue;
    size_t end = line.find_first_of(" \t\r", start);
    // For "commit abc123", start is 7 and end is npos; end - start is then huge, min picks 63, and
    // substr stops at the end of the line, giving "abc123".
    g_commit_id = line.substr(start, std::min(end - start, kCommitIdMax));
    OXD_LOGI("%s: Get OXU commit id successfully, [%s]", "oxd_get_commit_id", g_commit_id.c_str());
    return;
  }
}

// Creates a package list file when missing, with the build's file mode.
bool PrepareHistoryFile(const std::string& path) {
  // There is no O_TRUNC, so an existing history survives a restart.
  unique_fd fd(TEMP_FAILURE_RETRY(
      open(path.c_str(), O_APPEND | O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)));
  if (fd < 0) return false;
  if (oxu_load_is_customer_built() && oxu_load_is_user_built()) {
    fchmod(fd.get(), 0640);
    // The uid of -1 leaves the owner as it is and changes the group alone. A failure is logged but
    // the file still counts as prepared.
    if (fchown(fd.get(), static_cast<uid_t>(-1), kSystemGid) != 0) {
      OXD_LOGE("%s: chown %s failed, %s", "init_oxd_setting", path.c_str(), strerror(errno));
    }
  } else {
    fchmod(fd.get(), 0644);
  }
  return true;
}

// The start-up's waits (for the data partition, on the trace pipe) and its
// folder walks run beside the loop, in a helper process each.
void StartHelper(void* (*body)(void*), const char* failure) {
  // body is captured by value, so the helper does not depend on this call's frame.
  oxd_start_helper(failure, [body] { body(nullptr); });
}

}  // namespace

oxd_folders oxd_folders_for_switch(int exp_dir_switch) {
  switch (exp_dir_switch) {
    case 0:
      return {"/data/oxu_exp", "/data/oxu_exp/db_history", "/data/oxu_exp/temp"};
    case 1:
      return {"/data/log/qrnlog/oxu_exp", "/data/log/qrnlog/oxu_exp/db_history",
              "/data/log/qrnlog/oxu_exp/temp"};
    default:
      // An unknown switch yields empty names, which init_oxd_setting reports as a history file
      // failure instead of opening a path.
      return {};
  }
}

const oxd_folders& oxd_exception_folders() { return g_folders; }

const std::string& oxd_commit_id() { return g_commit_id; }

void oxd_update_log_status() {
  std::ifstream in(kOxdConfigFile);
  if (!in) {
    OXD_LOGE("%s: failed to read force configuration file", "oxd_update_log_status");
    return;
  }
  for (std::string line; std::getline(in, line);) {
    std::optional<std::string> value = MatchConfigKey(line, "OX_EXP_DIR_SWITCH");
    if (!value) continue;
    // Only the first line with this key counts. A value that is not a number reads as 0 and
    // changes nothing.
    if (atoi(value->c_str()) != 0 && oxu_load_is_user_built()) set_oxu_log_status(0);
    return;
  }
}

// Can run again: it closes what the previous run opened and rebuilds everything. The order
// matters, since the driver has to be open before the red-screen request and the force
// configuration read before the folders are chosen.
void init_oxd_setting() {
  std::string kernel_version = ReadProcVersion(512);
  // The descriptors must be closed before the struct is overwritten below, or their numbers would
  // be lost and they would leak.
  for (int fd : g_oxd_setting.vibrator_fds) {
    if (fd >= 0) close(fd);
  }
  if (g_oxd_setting.driver_fd >= 0) close(g_oxd_setting.driver_fd);
  g_oxd_setting = oxd_setting{0, 0, 0, 0, 0, 0, 0, -1, {-1, -1, -1}};
  // release() hands the descriptor over to g_oxd_setting, so it stays open until the next init
  // closes it.
  g_oxd_setting.driver_fd = oxd_driver_open(kOxdDriverNode).release();
  if (g_oxd_setting.driver_fd < 0) OXD_LOGE("open DAL failed, %s\n", strerror(errno));
  OpenVibrator(kernel_version);

  oxd_get_force_config();

  int mode = oxu_get_mode();
  ChangeOXUWorkMode(mode);
  oxd_update_db_count(mode);

  g_oxd_setting.smp = kernel_version.find("SMP") != std::string::npos ? 1 : 0;
  oxd_log_setting();

  get_force_red_screen_status();
  oxd_config_get_prebuilt_packages();

  // Depends on exp_dir_switch, so oxd_get_force_config has to come earlier.
  g_folders = oxd_folders_for_switch(g_oxd_force_config.exp_dir_switch);
  ReadCommitId();

  StartHelper(create_data_oxu_exp, "create_data_oxu_exp pthread_create fail\n");
  if (g_folders.db_history.empty() || !PrepareHistoryFile(g_folders.db_history)) {
    OXD_LOGE("%s: fail to open db history file ", "init_oxd_setting");
  }
  if (!PrepareHistoryFile(kOxdFileTreeList)) {
    OXD_LOGE("%s: fail to open file_tree.txt ", "init_oxd_setting");
  }
  oxd_start_temp_cleaner();
}

// The light counterpart of init_oxd_setting: it applies the mode, database count, log status and
// red-screen value again, but keeps the open descriptors, the folders and the commit id, and
// starts no helpers itself.
void reinit_oxd_setting() {
  int mode = oxu_get_mode();
  ChangeOXUWorkMode(mode);
  oxd_update_db_count(mode);
  oxd_update_log_status();
  get_force_red_screen_status();
}
