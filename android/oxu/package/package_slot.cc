/*
 * Places a finished package: picks or makes a slot folder under the database root, renames the
 * archive and summary out of the temporary folder into it, links or moves the peers' cores beside
 * them, and last points record->db_path at the slot. The numbered and time-named paths first scan
 * the root and, when every place is taken, delete the folder with the oldest summary; the
 * hang-detect path uses one fixed folder and scans nothing. That scan and the deletion after it
 * belong together, so callers need the root to themselves throughout. Files that are not moved
 * stay behind in the temporary folder.
 */
#include "package_slot.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <android-base/properties.h>

#include "fork_gate.h"
#include "file_mode.h"
#include "liboxd.h"
#include "oxd_log.h"
#include "oxd_settings.h"
#include "package_open.h"
#include "package_permissions.h"

using android::base::GetProperty;

namespace {

constexpr char kSummary[] = "ZZ_INTERNAL";
constexpr char kArchive[] = "CURRENT.dbg";
constexpr char kSysCore[] = "SYS_COREDUMP.dbg";
constexpr char kMainText[] = "__exp_main.txt";
constexpr char kBootFailCopy[] = "/log/reliability/boot_fail/db.fatal.dbg";
// Slot folders and what they hold are written by the daemon alone: readers
// get them, no other user can remove, replace or add a name.
constexpr mode_t kSlotFolderMode = 0755;
constexpr mode_t kSlotFileMode = 0644;
constexpr mode_t kKeptCoreMode = 0660;

using Dir = std::unique_ptr<DIR, int (*)(DIR*)>;

// A null result holds no stream, and unique_ptr then skips closedir, so callers can simply return
// on it.
Dir OpenRoot(const std::string& root) {
  Dir dir(opendir(root.c_str()), closedir);
  if (!dir) OXD_LOGE("Can't open db path: %s", root.c_str());
  return dir;
}

// lstat judges the name itself, so a link to a folder is not a folder here and cannot be picked as
// a slot and deleted.
bool IsFolder(const std::string& path) {
  struct stat st = {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Age of a slot: the summary's modification time, 0 without one. A time
// in the future is corrected to now; the age kept is the one read.
uint64_t SlotAge(const std::string& folder) {
  std::string summary = folder + "/" + kSummary;
  struct stat st = {};
  if (lstat(summary.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  if (st.st_mtime > time(nullptr)) {
    OXD_LOGW("%s modified time is ahead of system time, change it to current time\n",
             summary.c_str());
    // Null times set the file to the current time. The value returned below is still the future
    // one read before, so in this scan the slot counts as the newest; later scans see the
    // corrected time.
    utimensat(AT_FDCWD, summary.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
  }
  return static_cast<uint64_t>(st.st_mtime);
}

// The mode is set only once the rename worked, since otherwise the target may be an older file or
// absent. A failure, such as a missing source, is logged and the caller goes on with the rest. An
// existing target file is replaced.
void Move(const std::string& from, const std::string& to, mode_t other_builds) {
  if (rename(from.c_str(), to.c_str()) != 0) {
    OXD_LOGW("move %s to %s failed, %s", from.c_str(), to.c_str(), strerror(errno));
    return;
  }
  oxd_apply_file_mode(to, other_builds);
}

// An archive holding a core of a live process is not for other users.
mode_t ArchiveMode(const oxd_report_record* record, mode_t other_builds) {
  // With 0644 and a held core this gives 0640.
  return record->holds_core ? other_builds & ~S_IRWXO : other_builds;
}

// The modes are set even when the folder was already there, as hang_detect is from the second
// package on, and they do not depend on the umask as a creation mode does.
void MakeSlotFolder(const std::string& root, const std::string& folder) {
  dop_create_dirs(folder.c_str(), kSlotFolderMode, 1);
  oxd_set_mode(root, 0775);
  oxd_apply_folder_mode(folder, kSlotFolderMode);
}

// Cores the daemon had a peer write (the forwarder's COREDUMP, the crash
// dumper's MINIDUMP or NCOREDUMP) stay out of the archive; they are kept
// beside it in the slot, for the owner and group alone. Only the peers'
// own files are kept: the forwarder runs as root and writes in the package
// folder, which no one else can make a name in; the crash dumper's file is
// the one this worker made for it and still holds, linked into the slot
// through that descriptor (whatever its folder's names are now). An empty
// one was never written; one of more names, or of none, is not kept.
void MoveKeptCores(const std::string& temp, const std::string& folder) {
  const std::string forwarders = temp + "/COREDUMP";
  struct stat st = {};
  if (lstat(forwarders.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (st.st_uid == 0 && st.st_nlink == 1) {
      Move(forwarders, folder + "/COREDUMP", kKeptCoreMode);
    } else {
      OXD_LOGE("%s: %s is not the peer's own file, not kept", "MoveKeptCores",
               forwarders.c_str());
    }
  }
  for (const PeerFile& file : oxd_peer_files()) {
    // A file that was made for a peer but has size 0 is skipped, so no empty core appears in the
    // slot.
    if (fstat(file.fd.get(), &st) != 0 || st.st_size == 0) continue;
    const std::string to = folder + "/" + file.name;
    if (st.st_nlink != 1) {
      OXD_LOGE("%s: %s has %d names, not kept", "MoveKeptCores", to.c_str(),
               static_cast<int>(st.st_nlink));
      continue;
    }
    const std::string held = "/proc/self/fd/" + std::to_string(file.fd.get());
    // AT_SYMLINK_FOLLOW makes linkat take the open file behind the /proc entry instead of the
    // entry itself. The new name is a hard link: contents and owner stay the writer's, and nothing
    // is copied.
    if (linkat(AT_FDCWD, held.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      OXD_LOGW("keep %s as %s failed, %s", file.name.c_str(), to.c_str(), strerror(errno));
      continue;
    }
    oxd_apply_file_mode(to, kKeptCoreMode);
  }
  // Must come after the loop, which links through the descriptors these entries hold.
  oxd_forget_peer_files();
}

bool Preserving() {
  return GetProperty("persist.vendor.oxu.preserve.main", "disable") == "enable";
}

// Chooses the number in three ways: 0 when no slot is in use, the highest used number plus one
// while that is below count, otherwise the oldest from 1 up. With count 12 and slots 0, 1 and 5
// used, the result is 6; the gaps at 2 to 4 are not filled yet.
void FindNumberedSlot(oxd_report_record* record, bool fatal) {
  const std::string root = record->db_root;
  const std::string temp = record->db_path;
  const char* prefix = fatal ? "db.fatal." : "db.";
  const int count = fatal ? g_oxd_setting.fatal_db_count : g_oxd_setting.db_count;
  Dir dir = OpenRoot(root);
  if (!dir) return;
  std::map<int, std::string> used;  // number -> folder
  std::map<int, uint64_t> ages;
  while (struct dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // "db.fatal.03.X" also contains "db.", so the ordinary scan has to exclude it by name. A taken
    // name is sure to contain prefix, which the find in the number parsing below relies on.
    bool taken = fatal ? name.find("db.fatal.") != std::string::npos
                       : name.find("db.") != std::string::npos &&
                             name.find("db.fatal.") == std::string::npos;
    if (!taken) continue;
    std::string path = root + "/" + name;
    // Only folders are slots: a file or link of that name is not removed.
    if (!IsFolder(path)) continue;
    long number = strtol(name.c_str() + name.find(prefix) + strlen(prefix), nullptr, 10);
    // Folders outside the range are neither counted nor removed: with count 12, "db.40.X" and
    // "db.-1.X" are passed over. This keeps the loop over 1 to count - 1 complete for the numbers
    // held in used, apart from 0.
    if (number < 0 || number >= count) continue;
    used[static_cast<int>(number)] = path;
    ages[static_cast<int>(number)] = SlotAge(path);
  }
  dir.reset();

  int slot = 0;
  if (count > 1 && !used.empty()) {
    int highest = used.rbegin()->first;
    if (highest < count - 1) {
      slot = highest + 1;
    } else {
      // The search starts at 1, so once the numbers have run up to the end slot 0 keeps the first
      // package, however old it is.
      slot = 1;
      uint64_t oldest = UINT64_MAX;
      for (int n = 1; n < count; ++n) {
        // A free number has age 0, as does a slot without a summary, so it wins over dated slots.
        // The strict comparison gives ties to the lowest number: with only 3 free among 0 to 11,
        // slot 3 is chosen and nothing is deleted.
        uint64_t age = ages.count(n) ? ages[n] : 0;
        if (age < oldest) {
          oldest = age;
          slot = n;
        }
      }
      if (used.count(slot)) dop_delete_dir(used[slot].c_str());
    }
  }

  const char* class_name = oxu_get_class_name(static_cast<int>(record->exp_class));
  char folder_name[256];
  snprintf(folder_name, sizeof(folder_name), "%s%02d.%s", prefix, slot, class_name);
  const std::string folder = root + "/" + folder_name;
  MakeSlotFolder(root, folder);
  // The archive takes the name of its folder: slot 3 of class X becomes "db.03.X/db.03.X.dbg".
  Move(temp + "/" + kArchive, folder + "/" + folder_name + ".dbg", ArchiveMode(record, kSlotFileMode));
  Move(temp + "/" + kSummary, folder + "/" + kSummary, kSlotFileMode);
  MoveKeptCores(temp, folder);
  if (fatal) {
    const std::string sys_core = temp + "/" + kSysCore;
    if (g_oxd_force_config.split_full_ramdump && access(sys_core.c_str(), F_OK) == 0) {
      Move(sys_core, folder + "/" + kSysCore, kSlotFileMode);
    }
    // Either setting asks for the same move. If the block above already moved the file, access
    // fails here and it is not moved twice.
    if (GetProperty("ro.vendor.oxu.splict_framdump", "") == "yes" &&
        access(sys_core.c_str(), F_OK) == 0) {
      Move(sys_core, folder + "/" + kSysCore, kSlotFileMode);
    }
  }
  if (Preserving()) Move(temp + "/" + kMainText, folder + "/" + kMainText, kSlotFileMode);
  OXD_LOGI("*** INDEX: '%s/%s%02d.%s' from %s ***\n", root.c_str(), prefix, slot, class_name,
           temp.c_str());
  // Done last, because from here on db_path names the slot; temp was copied at the start and still
  // names the source.
  oxd_copy_text(record->db_path, folder);
}

}  // namespace

// Time-named folders do not show their severity, so it is read from the archive name inside. A
// folder that cannot be opened counts as not fatal.
bool is_fatal(const std::string& root, const std::string& name) {
  const std::string path = root + "/" + name;
  Dir dir(opendir(path.c_str()), closedir);
  if (!dir) {
    OXD_LOGE("Can't open db path: %s", path.c_str());
    return false;
  }
  while (struct dirent* entry = readdir(dir.get())) {
    std::string child = entry->d_name;
    if (child != kSummary && child.find("fatal") != std::string::npos) return true;
  }
  return false;
}

void oxd_find_db_slot(oxd_report_record* record) { FindNumberedSlot(record, false); }

void oxd_find_fatal_db_slot(oxd_report_record* record) { FindNumberedSlot(record, true); }

void oxd_find_hang_detect_slot(oxd_report_record* record) {
  const std::string root = record->db_root;
  const std::string temp = record->db_path;
  const std::string folder = root + "/hang_detect";
  MakeSlotFolder(root, folder);
  // The target names are fixed, so the rename replaces the archive of the previous hang package.
  Move(temp + "/" + kArchive, folder + "/hang_detect.dbg", ArchiveMode(record, kSlotFileMode));
  Move(temp + "/" + kSummary, folder + "/ZZ_INTERNAL_HANG", kSlotFileMode);
  MoveKeptCores(temp, folder);
  OXD_LOGI("*** INDEX: '%s/hang_detect' from %s ***\n", root.c_str(), temp.c_str());
  oxd_copy_text(record->db_path, folder);
}

int get_folder_name(char* buffer, size_t size) {
  if (size == 0) return 0;
  time_t now = time(nullptr);
  struct tm local = {};
  oxd_localtime(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof(stamp), "%Y%m%d%H%M%S", &local);
  struct timespec mono = {};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  // Nanoseconds stay below 1,000,000,000, so a tenth of them fits 8 digits: 123456789 gives
  // "12345678". With the 14 digits of the stamp and the dash the name has 23 characters.
  snprintf(buffer, size, "%s-%08ld", stamp, mono.tv_nsec / 10);
  return 0;
}

void create_done_folder(oxd_report_record* record) {
  std::string path = std::string(record->db_path) + "/DONE";
  // O_NOFOLLOW makes the open fail when "DONE" is a link, so no file elsewhere is opened or
  // created through it.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    OXD_LOGE("Could not create %s %s\n", path.c_str(), strerror(errno));
    return;
  }
  close(fd);
  oxd_apply_file_mode(path, kSlotFileMode);
}

// Keeps at most count folders of the package's severity in view, and names the new one by time.
// The position only numbers the archive inside: with 9 fatal folders and a count of 10 it is 9,
// giving "db.fatal.09." and the class.
void oxd_change_db_folder(oxd_report_record* record) {
  const std::string root = record->db_root;
  const std::string temp = record->db_path;
  const bool fatal = record->level == 0;
  const int count = fatal ? g_oxd_setting.fatal_db_count : g_oxd_setting.db_count;
  Dir dir = OpenRoot(root);
  if (!dir) return;
  // Entries of the root that are not packages; without this list a folder such as "temp" could be
  // noted and later deleted as the oldest.
  static const char* const kSkipped[] = {".",          "..",          "temp",        "oxu.lck",
                                         "db_history", "history.log", "FULL_RAMDUMP"};
  std::vector<std::pair<std::string, uint64_t>> noted;
  // Noting stops at count, so position stays below count and indexes noted when a folder has to
  // go. A count of 0 notes nothing and leaves position 0.
  while (count >= 1 && static_cast<int>(noted.size()) < count) {
    struct dirent* entry = readdir(dir.get());
    if (entry == nullptr) break;
    std::string name = entry->d_name;
    bool skipped = false;
    for (const char* skip : kSkipped) skipped = skipped || name == skip;
    if (skipped || !IsFolder(root + "/" + name)) continue;
    if (is_fatal(root, name) != fatal) continue;
    std::string path = root + "/" + name;
    noted.emplace_back(path, SlotAge(path));
  }
  dir.reset();

  int position = 0;
  if (!noted.empty()) {
    if (static_cast<int>(noted.size()) < count) {
      position = static_cast<int>(noted.size());
    } else {
      uint64_t oldest = UINT64_MAX;
      for (int n = 0; n < count; ++n) {
        uint64_t age = n < static_cast<int>(noted.size()) ? noted[n].second : 0;
        if (age < oldest) {
          oldest = age;
          position = n;
        }
      }
      // The new archive takes over the position of the folder removed here, which is its place in
      // reading order, not a number parsed from a name.
      if (position < static_cast<int>(noted.size())) dop_delete_dir(noted[position].first.c_str());
    }
  }

  char time_name[40];
  get_folder_name(time_name, sizeof(time_name));
  const std::string folder = root + "/" + time_name;
  MakeSlotFolder(root, folder);
  const char* class_name = oxu_get_class_name(static_cast<int>(record->exp_class));
  const char* prefix = fatal ? "db.fatal." : "db.";
  char archive_name[256];
  snprintf(archive_name, sizeof(archive_name), "%s%02d.%s.dbg", prefix, position, class_name);
  Move(temp + "/" + kArchive, folder + "/" + archive_name, ArchiveMode(record, kSlotFileMode));
  Move(temp + "/" + kSummary, folder + "/" + kSummary, kSlotFileMode);
  MoveKeptCores(temp, folder);
  OXD_LOGI("*** INDEX: '%s/%s%02d.%s' from %s ***\n", root.c_str(), prefix, position, class_name,
           temp.c_str());
  oxd_copy_text(record->db_path, folder);
  // Comes after db_path was switched, so "DONE" lands in the slot, and after the moves, so it
  // appears once they have been tried.
  create_done_folder(record);

  const uint32_t exp_class = record->exp_class;
  // exp_class is unsigned, so the first test covers 0, 1 and 2. None of these classes is among
  // those of drop_archive, so one package is either copied or loses its archive, not both.
  const bool boot_fail = exp_class <= 2 || (exp_class >= 1005 && exp_class <= 1008);
  const bool drop_archive =
      (exp_class == 6 || exp_class == 1000 || exp_class == 1002) && is_commercial() == 1;
  if (!boot_fail && !drop_archive) return;
  Dir slot(opendir(folder.c_str()), closedir);
  if (!slot) return;
  while (struct dirent* entry = readdir(slot.get())) {
    std::string name = entry->d_name;
    // The archive starts with "db." at either severity, while the summary, "DONE" and the kept
    // cores do not, so those remain in the slot.
    if (name.rfind("db.", 0) != 0) continue;
    std::string path = folder + "/" + name;
    if (boot_fail) {
      int rc = fop_copy_file(path.c_str(), kBootFailCopy);
      OXD_LOGI("copy %s to %s: %d", path.c_str(), kBootFailCopy, rc);
    }
    if (drop_archive) {
      unlink(path.c_str());
      OXD_LOGI("remove %s on this build", path.c_str());
    }
  }
}

// The checks run in order and the first match decides: with the folder switch off the answer is 0
// even if set_commercial is on.
int is_commercial() {
  if (g_oxd_force_config.exp_dir_switch == 0) return 0;
  if (g_oxd_force_config.set_commercial) return 1;
  if (!oxu_load_is_customer_built()) return 0;
  if (GetProperty("persist.sys.msc.debug.on", "").rfind("1", 0) == 0) {
    OXD_LOGI("oxu is log");
    return 0;
  }
  OXD_LOGI("oxu is nolog");
  // Only a value starting with "false" denies a final release; an unset property reads as "" and
  // falls through to 1.
  if (GetProperty("ro.vendor.final_release", "").rfind("false", 0) == 0) {
    OXD_LOGI("oxu is not final release");
    return 0;
  }
  OXD_LOGI("oxu is final release");
  return 1;
}
