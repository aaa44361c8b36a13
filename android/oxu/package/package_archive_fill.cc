// Adding files, file lists, command output and whole package folders to a
// package archive.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include <android-base/properties.h>

#include "command_runner.h"
#include "data_room.h"
#include "dumpstate_log.h"
#include "liboxd.h"
#include "oxd_property.h"
#include "package_archive.h"
#include "package_open.h"

using android::base::unique_fd;

namespace {

// Streams files, file lists and command output into one open PackageArchive. Each path checks its
// input, opens an entry, copies bytes into it in pieces and closes it. Failures go to the log, and
// sources that cannot be opened also get a line in a text record inside the package folder. The
// folder sweep, archive_dumped_files_to_db, adds that record as its last entry and deletes most of
// what it has judged, so calls that name files of the same folder have to come before it.
constexpr size_t kMaxListedFiles = 100;
constexpr size_t kShortPath = 63;
constexpr char kNotDumpedRecord[] = "NOT_DUMPED_FILES_RECORD";
constexpr char kMainText[] = "__exp_main.txt";
constexpr char kDetailText[] = "_exp_detail.txt";
constexpr char kNativeCoreMarker[] = "NCOREDUMP";
// The owner the command runner gives its output files.
constexpr uid_t kSystemId = 1000;
constexpr char kPackageBoundProperty[] = "persist.vendor.qrn.oxu.package_max_mb";
constexpr uint64_t kPackageBoundDefault = 256ull << 20;

// Files of a package folder that never become entries.
const std::set<std::string>& LeftOut() {
  // These names are skipped when the sweep lists the folder, so such files are neither copied nor
  // removed. The archive has to be among them: otherwise it would be copied into itself and then
  // unlinked.
  static const std::set<std::string> names = {kPackageArchiveName, "SYS_COREDUMP.dbg", "COREDUMP",
                                              kNativeCoreMarker,   "MINIDUMP",        "KERNEL_MODULE"};
  return names;
}

bool IsLink(const std::string& path) {
  // A path that cannot be examined counts as no link. A missing file therefore goes on to the
  // open, where its error is logged and recorded, while a link is refused without a record line.
  struct stat st = {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Only regular files are read: a FIFO or device put in place of a checked
// file must neither block the worker at open or read nor feed it endlessly.
unique_fd OpenSource(const std::string& path) {
  // O_NONBLOCK lets the open of a FIFO return without waiting for a writer. The type is then
  // checked on the descriptor, so swapping the name afterwards changes nothing.
  unique_fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st = {};
  if (fd >= 0 && (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
    fd.reset();
    // Callers put strerror(errno) into the log and the record, so a refused FIFO or device shows
    // up there as "Invalid argument".
    errno = EINVAL;
  }
  return fd;
}

// The archive must already exist in the package folder.
bool ArchivePresent(const char* function, const std::string& folder, const std::string& entry) {
  // The path is cut to 63 characters. "/CURRENT.dbg" takes 12 of them, so the folder's path may
  // have up to 51.
  std::string archive = (folder + "/" + kPackageArchiveName).substr(0, kShortPath);
  if (access(archive.c_str(), F_OK) == 0) return true;
  DS_LOGE("%s: Failed to dump %s, %s is not exist", function, entry.c_str(), archive.c_str());
  return false;
}

// One of the package's own files as an entry: at most size bytes, the
// size it had when it was judged.
int ArchiveOwnFile(PackageArchive* archive, const std::string& name, const std::string& path,
                   unique_fd fd, uint64_t size) {
  DS_LOGI("%s: current dumped file is %s", "archive_file_to_db", path.c_str());
  if (open_new_file_in_zip(archive, name) != 0) return -1;
  char piece[4096];
  uint64_t copied = 0;
  while (copied < size) {
    // Bytes appended to the file after it was judged are not read, which keeps the caller's budget
    // true. A size of 5000 gives one read of at most 4096 bytes and then one of at most 904.
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof(piece), size - copied));
    ssize_t n = TEMP_FAILURE_RETRY(read(fd.get(), piece, want));
    // A file that shrank or a read error ends the copy early; what was read so far still becomes
    // the entry.
    if (n <= 0) break;
    if (archive->Write(piece, static_cast<size_t>(n)) != 0) {
      DS_LOGE("%s: Write zip file fail, %s", "collect_fd_data_to_zip", strerror(errno));
      archive->AbandonEntry();
      return -1;
    }
    copied += static_cast<uint64_t>(n);
  }
  if (archive->CloseEntry() != 0) {
    DS_LOGE("%s: Failed to dump %s, can't close in zip file %s, %s", "archive_file_to_db",
            name.c_str(), archive->path().c_str(), strerror(errno));
    return -1;
  }
  DS_LOGD("%s: Collect file %s to %s successfully, size %zd", "archive_file_to_db", path.c_str(),
          name.c_str(), static_cast<size_t>(copied));
  return 0;
}

// Why a file of the package folder is not one of the package's own files
// within what the package may still take; "" when it is.
std::string Refusal(const struct stat& st, uint64_t left, const std::string& folder) {
  // The daemon, the programs it starts and the peers it serves write here;
  // their files are the daemon's own or the command runner's.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      (st.st_uid != geteuid() && st.st_uid != kSystemId)) {
    // A link count above 1 means the same bytes also have a name elsewhere, possibly outside this
    // folder, so such a file is not taken as the package's own.
    return "not a file the daemon wrote";
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // A file of exactly the remaining size still fits. It brings the budget to 0, after which only
  // empty files pass.
  if (size > left) {
    return std::to_string(size) + " bytes, past the " + std::to_string(left) +
           " the package may still take";
  }
  if (!oxd_room_for(folder, size)) {
    return std::to_string(size) + " bytes would leave the data partition under its floor";
  }
  return "";
}

}  // namespace

uint64_t oxd_package_bound() {
  // Converts MiB to bytes: a value of 1 gives 1048576. The cast comes before the shift because
  // 2048 << 20 no longer fits an int. A missing, zero or negative value gives the default.
  std::optional<int> mb = oxd_property_int(kPackageBoundProperty);
  return mb && *mb > 0 ? static_cast<uint64_t>(*mb) << 20 : kPackageBoundDefault;
}

void record_not_dumped_files(const std::string& folder, const std::string& entry,
                             const std::string& path, const char* error_text) {
  if (path.empty()) {
    DS_LOGE("%s: file path is NULL", "record_not_dumped_files");
    return;
  }
  std::string record = (folder + "/" + kNotDumpedRecord).substr(0, 255);
  // The file first appears with the first failure, and O_APPEND puts later lines after the earlier
  // ones, whichever function reports them.
  unique_fd fd(open(record.c_str(),
                    O_RDWR | O_CREAT | O_APPEND | O_SYNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd < 0) {
    DS_LOGE("%s: Could not open file %s, error: %s", "record_not_dumped_files", record.c_str(),
            strerror(errno));
    return;
  }
  char line[256];
  int len = snprintf(line, sizeof(line), "Dumped [%s] fail, [%s] dump issue: %s\n", entry.c_str(),
                     path.c_str(), error_text != nullptr ? error_text : "");
  // snprintf returns the length the whole line would have had, not what it stored. For a line of
  // 300 characters this limits the write to the 255 that are in the buffer.
  size_t size = std::min(static_cast<size_t>(len), sizeof(line) - 1);
  if (fop_safe_write(fd.get(), line, size) < 0) {
    DS_LOGE("%s: write %s fail: %s\n", "record_not_dumped_files", record.c_str(), strerror(errno));
  }
}

int archive_file_to_db(PackageArchive* archive, const std::string& folder, const std::string& entry,
                       const std::string& source, const char* second_source) {
  if (archive == nullptr || folder.empty() || entry.empty() || source.empty()) {
    DS_LOGE("%s: rootdir or filename or src_file is null", "archive_file_to_db");
    return -1;
  }
  if (!ArchivePresent("archive_file_to_db", folder, entry)) return -1;
  // Both sources are checked before either is opened, so a link as second source refuses the entry
  // even when the first one is readable.
  for (const char* path : {source.c_str(), second_source}) {
    if (path != nullptr && IsLink(path)) {
      DS_LOGE("%s: skip to dump link file %s", "archive_file_to_db", path);
      return -1;
    }
  }
  std::string used = source;
  unique_fd fd = OpenSource(source);
  if (fd < 0) {
    // The text is taken before the logging call, which may change errno, and is used again for the
    // record.
    const char* error = strerror(errno);
    DS_LOGE("%s: Failed to dump %s, can not open file %s, %s", "archive_file_to_db", entry.c_str(),
            source.c_str(), error);
    record_not_dumped_files(folder, entry, source, error);
    // The first source's failure stays in the record even when the second source then supplies the
    // entry.
    if (second_source == nullptr) return -1;
    used = second_source;
    fd = OpenSource(used);
    if (fd < 0) {
      error = strerror(errno);
      DS_LOGE("%s: Failed to dump %s, can not open file %s, %s", "archive_file_to_db",
              entry.c_str(), used.c_str(), error);
      record_not_dumped_files(folder, entry, used, error);
      return -1;
    }
  }
  DS_LOGI("%s: current dumped file is %s", "archive_file_to_db", used.c_str());
  // The entry is started only once a source is open, so an unreadable source leaves no empty entry
  // behind.
  if (open_new_file_in_zip(archive, entry) != 0) return -1;
  size_t total = 0;
  // release() gives up ownership because the callee closes the descriptor; keeping it here as well
  // would close it twice.
  if (collect_fd_data_to_zip(archive, fd.release(), &total) != 0) return -1;
  if (archive->CloseEntry() != 0) {
    DS_LOGE("%s: Failed to dump %s, can't close in zip file %s, %s", "archive_file_to_db",
            entry.c_str(), archive->path().c_str(), strerror(errno));
    return -1;
  }
  DS_LOGD("%s: Collect file %s to %s successfully, size %zd", "archive_file_to_db", used.c_str(),
          entry.c_str(), total);
  return 0;
}

int archive_listed_files_to_db(PackageArchive* archive, const std::string& folder,
                               const std::string& entry, const std::vector<std::string>& paths) {
  // Only the first path is tested for being empty; a later empty one fails at its open and ends
  // the list there.
  if (archive == nullptr || folder.empty() || entry.empty() || paths.empty() || paths[0].empty()) {
    DS_LOGE("%s: rootdir or filename or src_file_path is null", "archive_listed_files_to_db");
    return -1;
  }
  if (!ArchivePresent("archive_listed_files_to_db", folder, entry)) return -1;
  if (open_new_file_in_zip(archive, entry) != 0) return -1;
  size_t total = 0;
  for (size_t i = 0; i < paths.size() && i < kMaxListedFiles; ++i) {
    const std::string& path = paths[i];
    if (IsLink(path)) {
      DS_LOGE("%s: skip to dump link file %s", "archive_listed_files_to_db", path.c_str());
      // A link or an unopenable file ends the list, but the entry is closed, not abandoned: files
      // copied before it stay in the archive although the call returns -1.
      archive->CloseEntry();
      return -1;
    }
    unique_fd fd = OpenSource(path);
    if (fd < 0) {
      const char* error = strerror(errno);
      DS_LOGE("%s: Failed to dump %s, can not open file %s, %s", "archive_listed_files_to_db",
              entry.c_str(), path.c_str(), error);
      record_not_dumped_files(folder, entry, path, error);
      archive->CloseEntry();
      return -1;
    }
    if (append_data_to_zip(archive, path.c_str(), &total) != 0) return -1;
    size_t copied = 0;
    if (collect_fd_data_to_zip(archive, fd.release(), &copied) != 0) return -1;
    total += copied;
  }
  DS_LOGI("%s: Collect listed files to file %s successfully, size %zd",
          "archive_listed_files_to_db", entry.c_str(), total);
  return archive->CloseEntry();
}

int archive_exe_to_db(PackageArchive* archive, const std::string& folder, const std::string& entry,
                      int timeout_seconds, const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  // Without an entry name there is no pipe and the archive is never touched, so it may be null in
  // that case.
  const bool to_entry = !entry.empty();
  unique_fd read_end, write_end;
  if (to_entry) {
    if (archive == nullptr || !ArchivePresent("archive_exe_to_db", folder, entry)) return -1;
    int fds[2];
    // With O_CLOEXEC, a program started by another thread does not keep a copy of the write end,
    // which would hold back the end of stream.
    if (pipe2(fds, O_CLOEXEC) != 0) {
      DS_LOGE("%s: Failed to create pipe for cmdline(%s), err(%d, %s)", "archive_exe_to_db",
              argv[0].c_str(), errno, strerror(errno));
      return -1;
    }
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
  // Built before the fork because the child of a multithreaded process may make only
  // async-signal-safe calls until it execs, which rules out allocating memory there.
  PreparedCommand command(argv);
  pid_t pid = fork();
  if (pid < 0) {
    DS_LOGE("%s: fork error(%d), %s", "archive_exe_to_db", errno, strerror(errno));
    return -1;
  }
  // Everything after this line is the parent's work, so Exec must not return in the child.
  if (pid == 0) command.Exec(to_entry ? write_end.get() : -1);
  // The parent has to drop its own write end. While it is open, the read never reports end of
  // stream and the loop would last until the time limit.
  write_end.reset();
  command.ReportStart("archive_exe_to_db", 5000);
  ChildUnderLimit child(pid, timeout_seconds);
  int result = 0;
  if (to_entry) {
    if (open_new_file_in_zip(archive, entry) != 0) {
      // With the read end closed, a child that still writes gets SIGPIPE or EPIPE instead of
      // blocking on a full pipe while it is being waited for.
      read_end.reset();
      child.Wait();
      return -1;
    }
    // Read until end of stream or until the time runs out: what was produced
    // by then is the entry.
    size_t total = 0;
    char piece[4096];
    for (;;) {
      struct pollfd pfd = {read_end.get(), POLLIN, 0};
      // Each wait is limited to the time left, so a command that keeps printing cannot extend its
      // limit. With a limit of 1 second, "echo partial; exec sleep 1000" gives an entry holding
      // "partial\n".
      int ready = TEMP_FAILURE_RETRY(poll(&pfd, 1, child.RemainingMs()));
      if (ready == 0) {
        child.Expire();
        break;
      }
      // A failed poll is treated like a failed read: the loop ends and the entry keeps what has
      // arrived.
      ssize_t n = ready < 0 ? -1 : TEMP_FAILURE_RETRY(read(read_end.get(), piece, sizeof(piece)));
      if (n <= 0) break;
      if (archive->Write(piece, static_cast<size_t>(n)) != 0) {
        DS_LOGE("%s: Write zip file fail, %s", "collect_fd_data_to_zip", strerror(errno));
        result = -1;
        break;
      }
      total += static_cast<size_t>(n);
    }
    read_end.reset();
    if (archive->CloseEntry() != 0) {
      DS_LOGE("%s: Can't close in zip file %s, %s", "archive_exe_to_db", entry.c_str(),
              strerror(errno));
      result = -1;
    } else if (result == 0) {
      DS_LOGD("%s: Collect file %s successfully, size %zd", "archive_exe_to_db", entry.c_str(),
              total);
    }
  }
  // A timeout is only logged. The result stays 0 as long as the entry itself was written and
  // closed.
  if (child.Wait()) {
    DS_LOGE("%s: command %s timed out, dumping %s failed", "archive_exe_to_db", argv[0].c_str(),
            entry.c_str());
  }
  return result;
}

void wait_ncoredump_done(const std::string& folder) {
  // The crash dumper's file, in the folder it may write in.
  std::string marker = folder + "/" + kPeerDumpFolder + "/" + kNativeCoreMarker;
  if (faccessat(AT_FDCWD, marker.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
    DS_LOGE("%s: %s is not exist", "wait_ncoredump_done", marker.c_str());
    return;
  }
  int multiplier = android::base::GetIntProperty("ro.hw_timeout_multiplier", 0);
  if (multiplier < 1) return;
  // The wait has an end: a multiplier of 2 allows 60 looks 2 seconds apart, about 120 seconds,
  // after which the caller goes on even if the marker is still there. Without the property there
  // is no wait.
  for (int look = 0; look < multiplier * 30; ++look) {
    if (faccessat(AT_FDCWD, marker.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
      DS_LOGE("native coredump done");
      return;
    }
    sleep(2);
  }
}

int archive_dumped_files_to_db(PackageArchive* archive, const std::string& folder) {
  wait_ncoredump_done(folder);
  std::string archive_path = folder + "/" + kPackageArchiveName;
  if (access(archive_path.c_str(), F_OK) != 0) {
    DS_LOGE("%s: %s is not exist", "archive_dumped_files_to_db", archive_path.c_str());
    return -1;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) {
    DS_LOGE("%s: Could not open dir(%s)", "archive_dumped_files_to_db", folder.c_str());
    return -1;
  }
  const bool preserve =
      android::base::GetProperty("persist.vendor.oxu.preserve.main", "disable") == "enable";
  // One budget for the whole sweep, the record included. Files are judged in directory order, so
  // an early large file can leave too little for later ones.
  uint64_t left = oxd_package_bound();
  // Names are collected before any file is added or removed, since readdir does not specify
  // whether it reports entries that change during the listing.
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    // The record of what was left out goes last, with this call's lines.
    if (LeftOut().count(name) == 0 && name != kNotDumpedRecord) names.push_back(name);
  }
  // Added without checking that it exists; if nothing was ever recorded, the lstat below fails and
  // the name is skipped.
  names.push_back(kNotDumpedRecord);
  for (const std::string& name : names) {
    std::string path = folder + "/" + name;
    struct stat st = {};
    // Directories, including "." and "..", links and other non-files are passed over: not recorded
    // and not removed.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Judged on what was opened, not on the name: only the package's own
    // files, each whole within what the package may still take.
    unique_fd fd = OpenSource(path);
    // fstat overwrites what lstat stored, so owner, link count and size below belong to the opened
    // file. A failed open gives its errno text as the refusal.
    std::string refusal = fd < 0 ? strerror(errno)
                          : fstat(fd.get(), &st) != 0 ? "cannot be read"
                                                      : Refusal(st, left, folder);
    if (!refusal.empty()) {
      DS_LOGE("%s: %s left out: %s", "archive_dumped_files_to_db", path.c_str(), refusal.c_str());
      record_not_dumped_files(folder, name, path, refusal.c_str());
    } else {
      // The judged size is charged before the copy and is not given back if the copy fails.
      left -= static_cast<uint64_t>(st.st_size);
      ArchiveOwnFile(archive, name, path, std::move(fd), static_cast<uint64_t>(st.st_size));
    }
    // A refused file is still open here. Closing it before the unlink lets its blocks be freed at
    // once, before the next file's room check.
    fd.reset();
    if (name == kSummaryFile) continue;
    if (preserve && (name == kMainText || name == kDetailText)) continue;
    // Reached for archived and refused files alike, and also after a failed copy, whose result is
    // not looked at.
    unlink(path.c_str());
  }
  // The texts are joined only after the loop, so the archive holds them as two separate entries.
  if (preserve) {
    std::string detail = folder + "/" + kDetailText;
    std::string main_text = folder + "/" + kMainText;
    if (access(detail.c_str(), F_OK) == 0 && access(main_text.c_str(), F_OK) == 0 &&
        fop_append_file(detail.c_str(), main_text.c_str()) != 0) {
      DS_LOGE("%s: Append %s to %s fail", "archive_dumped_files_to_db", detail.c_str(),
              main_text.c_str());
    }
  }
  // Refused files and failed copies do not change the result; -1 means that the archive was
  // missing or the folder could not be opened.
  return 0;
}
