#include "package_open.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include <android-base/properties.h>
#include <android-base/unique_fd.h>

#include "command_runner.h"
#include "dashboard.h"
#include "data_room.h"
#include "file_mode.h"
#include "liboxd.h"
#include "oxd_log.h"
#include "oxd_settings.h"
#include "package_display.h"
#include "package_hold.h"
#include "package_permissions.h"

using android::base::GetProperty;
using android::base::unique_fd;

namespace {

constexpr int kBootWaitSeconds = 60;
constexpr uid_t kLogId = 1045;
constexpr char kTmpfsPackages[] = "/data/data_tmpfs_log/oxu_exp";
// "temp": no one but the daemon lists, creates, renames or removes in it.
constexpr mode_t kTempFolderMode = 0711;
// The daemon's files in a package folder: the archive and its owner's
// group read them, no one else.
constexpr mode_t kPackageFileMode = 0640;

int Fail(oxd_report_record* record, int code, const std::string& text, int error) {
  record->db_path[0] = '\0';
  notify_fail({code, text.c_str(), error});
  return -1;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The files this worker made for a peer to write, held open from their
// making: they are kept through these descriptors, never found again by
// name in a folder the peer may write in.
std::vector<PeerFile>& PeerFiles() {
  static std::vector<PeerFile>* files = new std::vector<PeerFile>;
  return *files;
}

// The package's folder for them, once made.
unique_fd& PeerFolder() {
  static unique_fd* folder = new unique_fd;
  return *folder;
}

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

std::string oxd_make_peer_file(const oxd_report_record* record, const char* name, mode_t mode,
                               uid_t owner, gid_t group) {
  const std::string folder = std::string(record->db_path) + "/" + kPeerDumpFolder;
  const std::string path = folder + "/" + name;
  // What an earlier removal left of this app's package is the app's to
  // carry: it gets no more room on the data partition until that is gone.
  // The package is marked for the app before the app can reach it, so
  // whatever becomes of it is counted against that uid alone.
  if (owner != 0) {
    const std::string left = oxd_left_package_of(record->db_path, owner);
    if (!left.empty()) {
      OXD_LOGE("%s: %s, a package of an earlier crash of uid %d, is left: no dump file",
               "oxd_make_peer_file", left.c_str(), static_cast<int>(owner));
      return "";
    }
    if (!oxd_mark_package_for(record->db_path, owner)) {
      OXD_LOGE("%s: %s cannot be marked for uid %d (%s): no dump file", "oxd_make_peer_file",
               record->db_path, static_cast<int>(owner), strerror(errno));
      return "";
    }
  }
  // The peer's folder is made new for the package, and everything in it is
  // reached through its descriptor.
  unique_fd& peer_folder = PeerFolder();
  if (peer_folder < 0 && mkdir(folder.c_str(), 0700) == 0) {
    peer_folder.reset(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (peer_folder < 0) {
    OXD_LOGE("%s: Create %s failed (%s)", "oxd_make_peer_file", folder.c_str(), strerror(errno));
    return "";
  }
  unique_fd fd(openat(peer_folder.get(), name,
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0600));
  if (fd < 0) {
    OXD_LOGE("%s: Create %s failed (%s)", "oxd_make_peer_file", path.c_str(), strerror(errno));
    return "";
  }
  if (!oxd_set_mode_fd(fd.get(), mode, owner, group)) return "";
  // The peer reaches its file by name: its group passes through the package
  // folder and its own folder, and can make no name in either. A folder a
  // peer could write in would let it make folders, and trees of them, faster
  // than any removal takes them, on the daemon's share of /data. Root needs
  // no leave.
  if (owner != 0 &&
      (!oxd_set_mode_fd(peer_folder.get(), 0710, static_cast<uid_t>(-1), group) ||
       !oxd_set_mode(record->db_path, 0710, static_cast<uid_t>(-1), group))) {
    OXD_LOGE("%s: %s cannot be opened to group %d", "oxd_make_peer_file", record->db_path,
             static_cast<int>(group));
    return "";
  }
  PeerFiles().push_back({name, std::move(fd)});
  return path;
}

const std::vector<PeerFile>& oxd_peer_files() { return PeerFiles(); }

void oxd_forget_peer_files() {
  PeerFiles().clear();
  PeerFolder().reset();
}

void oxd_close_peer_folder(const oxd_report_record* record) {
  unique_fd& peer_folder = PeerFolder();
  if (peer_folder < 0) return;
  if (fchmod(peer_folder.get(), 0700) != 0 || !oxd_set_mode(record->db_path, 0700)) {
    OXD_LOGE("%s: %s stays open to its peer (%s)", "oxd_close_peer_folder", record->db_path,
             strerror(errno));
  }
}

RemovalTurn oxd_remove_package_turn(const std::string& folder) {
  if (dop_delete_dir(folder.c_str()) == 0) return RemovalTurn::kRemoved;
  return errno == EAGAIN ? RemovalTurn::kUnfinished : RemovalTurn::kLeft;
}

void oxd_log_left_package(const std::string& folder) {
  static int left = 0;
  OXD_LOGE("%s: %s could not be removed whole, left (%d left)", "oxd_remove_package",
           folder.c_str(), ++left);
}

bool oxd_remove_whole(const std::string& folder) {
  for (;;) {
    const RemovalTurn done = oxd_remove_package_turn(folder);
    if (done != RemovalTurn::kUnfinished) return done == RemovalTurn::kRemoved;
  }
}

bool oxd_remove_package(const std::string& folder) {
  if (oxd_remove_whole(folder)) return true;
  oxd_log_left_package(folder);
  return false;
}

std::string get_curr_log_temp_file(const oxd_report_record* record) {
  return std::string(record->db_path) + "/CURRENT.dbg";
}

bool oxd_make_temp_folder(const std::string& temp, bool relabel) {
  const int made = relabel ? dop_create_dirs_relabel(temp.c_str(), kTempFolderMode, 1)
                           : dop_create_dirs(temp.c_str(), kTempFolderMode, 1);
  const int error = errno;
  if (!Exists(temp)) {
    // The creation's own cause (a read-only or full /data), not the look's.
    if (made != 0) errno = error;
    return false;
  }
  // Package folders hold cores and dumps of root processes: only the daemon
  // writes in "temp" and in them. Others may only pass through "temp" to
  // the one folder a package lets them reach (oxd_make_peer_file).
  if (oxu_load_is_user_built()) {
    oxd_set_mode(temp, kTempFolderMode, kLogId, kLogId);
  } else {
    oxd_set_mode(temp, kTempFolderMode);
  }
  return true;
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
  // Crash dumpers wrote in these packages: removed through descriptors,
  // never by a path walk their links could lead, and whole.
  oxd_remove_package(kTmpfsPackages);
}

int oxd_report_dump_open(oxd_report_record* record) {
  while (oxd_wait_decrypt() == 1) sleep(2);
  oxd_forget_peer_files();
  // Crash collection comes before kept cores: they give way when the
  // floor is not free.
  std::optional<DataSpace> space = oxd_space_of(kDataPartition);
  if (space && space->free < kDataFloorBytes &&
      !oxd_make_room(oxd_exception_folders().root)) {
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
  if (!oxd_make_temp_folder(temp, false)) {
    int error = errno;
    OXD_LOGE("%s: Can't create temp directory %s, %s", "oxd_report_dump_open", temp.c_str(),
             strerror(error));
    return Fail(record, 1034, temp, error);
  }

  // The folder is held from its creation on; the start-up cleaner may take
  // the temporary folder or a new package away just before, so try again.
  std::string pattern;
  for (int attempt = 0; attempt < 3; ++attempt) {
    pattern = temp + "/db.XXXXXX";
    if (attempt > 0) oxd_make_temp_folder(temp, false);
    if (mkdtemp(pattern.data()) != nullptr && oxd_hold_package_folder(pattern)) break;
    pattern.clear();
  }
  if (pattern.empty()) {
    int error = errno;
    OXD_LOGE("%s: Can't create temp db directory %s/db.XXXXXX, %s", "oxd_report_dump_open",
             temp.c_str(), strerror(error));
    return Fail(record, 1052, root, error);
  }
  // mkdtemp made it 0700: the daemon's alone. The worker's files are its
  // own and its peers': no world bits on what it or the programs it starts
  // create (a crash dumper's group may reach its dump file in the folder,
  // and must find nothing else open to it there).
  umask(umask(0) | S_IRWXO);
  oxd_copy_text(record->db_path, pattern);
  OXD_LOGD("%s: Using %s", "oxd_report_dump_open", record->db_path);

  const std::string main_text = pattern + "/" + kMainTextFile;
  int fd = open(main_text.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                kPackageFileMode);
  if (fd < 0) {
    int error = errno;
    OXD_LOGE("%s: Open %s failed (%s), choose next db slot", "oxd_report_dump_open",
             main_text.c_str(), strerror(error));
    oxd_remove_package(pattern);
    return Fail(record, 1067, root, error);
  }
  const std::string archive = pattern + "/CURRENT.dbg";
  int archive_fd =
      open(archive.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPackageFileMode);
  if (archive_fd < 0) {
    OXD_LOGE("%s: Create %s failed (%s)", "oxd_report_dump_open", archive.c_str(), strerror(errno));
  } else {
    close(archive_fd);
  }
  oxd_copy_text(record->db_root, root);
  dashboard_child_update(1, getpid(), record->pid, static_cast<int>(record->exp_class));
  return fd;
}
