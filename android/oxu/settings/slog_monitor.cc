/*
 * Copies kernel trace text into two files and the mobile-log folder, and hands those files over on
 * request. create_data_oxu_exp opens the pipe and both files and then stays in Monitor, which on
 * each wake-up first deals with pending truncations, then writes a due time stamp, then reads one
 * chunk and appends it everywhere. copy_slog runs in another process and reaches the monitor only
 * through the two flags in g_shared, which must therefore be mapped before the fork. Emptying a
 * file through ftruncate_slog raises a separate, process-local flag that makes the next chunk
 * start with the time.
 */
#include "slog_monitor.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <android-base/properties.h>
#include <android-base/unique_fd.h>

#include "file_mode.h"
#include "fork_gate.h"
#include "liboxd.h"
#include "oxd_log.h"
#include "oxd_settings.h"
#include "package_open.h"
#include "package_permissions.h"
#include "vendor_service.h"

using android::base::unique_fd;

namespace {

constexpr char kSlogEvents[] = "/sys/kernel/tracing/events/slog";
constexpr char kSlogInstance[] = "/sys/kernel/tracing/instances/slog";
constexpr char kSlogEnable[] = "/sys/kernel/tracing/instances/slog/events/slog/enable";
constexpr char kSlogPipe[] = "/sys/kernel/tracing/instances/slog/trace_pipe";
constexpr char kVendorSlog[] = "/data/vendor/oxu_exp/slog";
constexpr char kVendorSlogBackup[] = "/data/vendor/oxu_exp/slog_bak";
constexpr char kMobileLogFolderProperty[] = "vendor.MB.realpath";
constexpr size_t kChunk = 4096;
// Compared before a chunk is appended, so a file of exactly 4096 bytes still takes one more chunk
// and can end at 8192.
constexpr off_t kMobileLogRollover = 4096;
constexpr size_t kHistoryTail = 4096;
constexpr uid_t kShellUser = 2000;
constexpr gid_t kLogGroup = 1007;

// Raised by the command server on the daemon's loop and taken by the
// monitor, or the other way round. The monitor runs in a helper process, so
// the flags live in a page both share, mapped before the daemon forks it.
struct SharedFlags {
  // Raised by copy_slog and taken by Monitor at its next wake-up, so it waits until the pipe has
  // something to report.
  std::atomic<bool> truncate_request{false};
  // Raised by Monitor when the backup passes its limit and taken by copy_slog, which empties the
  // backup only if it finds the flag set.
  std::atomic<bool> backup_truncated{false};
};
// An atomic that needs a lock would keep it in each process's own memory, where the other process
// could not see it.
static_assert(std::atomic<bool>::is_always_lock_free, "the flags are shared between processes");

// Builds the flags inside an anonymous shared mapping, which a forked child inherits as the same
// memory. The page is never unmapped, so the returned reference stays valid for the life of the
// process.
SharedFlags& MapSharedFlags() {
  void* page = mmap(nullptr, sizeof(SharedFlags), PROT_READ | PROT_WRITE,
                    MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page != MAP_FAILED) return *new (page) SharedFlags;
  // Without the page the monitor still streams; only the hand-over's
  // truncations stay on the loop's side.
  static SharedFlags own;
  return own;
}

SharedFlags& g_shared = MapSharedFlags();
// Lives outside the shared page: ftruncate_slog raises it and Monitor takes it, both within one
// process. A truncation done elsewhere does not raise it here.
std::atomic<bool> g_timestamp_needed{false};

// A regular file opened without following a link and without blocking on
// a FIFO put in its place; -1 otherwise (errno set).
int OpenRegular(const char* path, int flags, mode_t mode = 0) {
  unique_fd fd(TEMP_FAILURE_RETRY(
      open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode)));
  if (fd < 0) return -1;
  struct stat st;
  // The type is checked on the open descriptor, not on the path, so it holds for the very file
  // that will be used even if the name is replaced meanwhile.
  if (fstat(fd.get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  // Writes to a regular file never block; clear the flag all the same.
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  // Hands the descriptor to the caller, who must close it; the earlier returns close it through
  // unique_fd.
  return fd.release();
}

bool TruncatePath(const char* path) {
  unique_fd fd(OpenRegular(path, O_WRONLY));
  return fd >= 0 && ftruncate(fd.get(), 0) == 0;
}

// A missing history counts as size 0, so the first entry ever written shows up as growth.
off_t HistorySize() {
  const std::string& history = oxd_exception_folders().db_history;
  struct stat st;
  if (history.empty() || stat(history.c_str(), &st) != 0) return 0;
  return st.st_size;
}

off_t FileSize(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_size : 0;
}

bool WriteAll(int fd, const char* data, size_t size) {
  return fop_safe_write(fd, data, size) >= 0;
}

// The temporary folder, with the mode and owner packages give it.
void MakeTempFolder() {
  const std::string& temp = oxd_exception_folders().temp;
  if (temp.empty() || dir_is_exist(temp.c_str()) == 1) return;
  oxd_make_temp_folder(temp, true);
}

// Opens the trace instance's pipe; -1 when the kernel has no slog events.
int OpenTracePipe() {
  struct stat st;
  if (stat(kSlogEvents, &st) != 0) return -1;
  // Making a directory here creates a separate trace instance with its own buffer. The result is
  // ignored because the instance remains from an earlier run; a real failure shows when the pipe
  // is opened.
  mkdir(kSlogInstance, 0755);
  fop_file_write_string(kSlogEnable, "1");
  int fd = TEMP_FAILURE_RETRY(open(kSlogPipe, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd < 0) OXD_LOGE("open %s error, %s", kSlogPipe, strerror(errno));
  return fd;
}

// The mobile-log folder's current file: a name with "kd_log" and "curf".
// Empty when there is none; *unreadable when its size cannot be read.
std::string CurrentMobileLog(DIR* dir, const std::string& folder, off_t* size, bool* unreadable) {
  // Takes the first match in directory order, without sorting, and fills the two outputs only
  // then.
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name.find("kd_log") == std::string::npos || name.find("curf") == std::string::npos) {
      continue;
    }
    // The size is that of the entry itself, not of a link's target. Folder and name are joined
    // without a separator, so folder has to end in a slash.
    struct stat st;
    *unreadable = lstat((folder + name).c_str(), &st) != 0;
    *size = *unreadable ? 0 : st.st_size;
    return name;
  }
  return "";
}

// The name holds both "kd_log" and "curf", so CurrentMobileLog finds the file again for the next
// chunk. The stamp goes down to seconds and takes 16 characters of the 32.
std::string NewMobileLogName(const std::string& folder) {
  time_t now = time(nullptr);
  struct tm local = {};
  oxd_localtime(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof(stamp), "%Y_%m%d_%H%M%S", &local);
  return folder + "kd_log_" + stamp + ".curf";
}

// Streams the pipe until it hangs up or a file fails.
void Monitor(int pipe_fd, int slog, int backup) {
  // Taken before the loop, so exceptions recorded before the monitor started do not count as new.
  off_t history_size = HistorySize();
  bool first = true;
  // One byte more than a read can fill, for the zero that ends the text for the log.
  char buffer[kChunk + 1];
  for (;;) {
    struct pollfd pfd = {pipe_fd, POLLIN, 0};
    int ready = TEMP_FAILURE_RETRY(poll(&pfd, 1, -1));
    if (ready < 0) {
      OXD_LOGE("poll fd_pipe error, %s", strerror(errno));
      return;
    }
    if (ready == 0) {
      OXD_LOGE("slog poll timeout\n");
      continue;
    }
    // exchange reads and clears in one step, so a request raised just afterwards stays for the
    // next round. Truncating before the read means that the chunk which woke the loop lands in the
    // emptied file.
    if (g_shared.truncate_request.exchange(false) && ftruncate_slog(slog) != 0) return;
    if (!(pfd.revents & POLLIN)) {
      // The writer hung up (or the pipe failed) with nothing left to read.
      if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) return;
      continue;
    }
    off_t now = HistorySize();
    // Growth, say from 1000 to 1080 bytes, means a new history entry. Only the slog is emptied
    // then, while the backup keeps the earlier text; the new size is stored even when the entry's
    // kind keeps the slog, so one entry is judged once.
    if (now > history_size) {
      if (!skip_exceptions() && ftruncate_slog(slog) != 0) return;
      history_size = now;
    }
    // The exchange has to stand on the left: with first tested before it, a flag raised by a
    // truncation in the first round would stay set and cause a second stamp. An unknown time
    // returns 0, which is no failure, and the chunk goes out unstamped.
    if (g_timestamp_needed.exchange(false) || first) {
      if (write_timestamp_to_file(slog) < 0) {
        OXD_LOGE("write fd_slog error, %s", strerror(errno));
        return;
      }
      if (write_timestamp_to_file(backup) < 0) {
        OXD_LOGE("write fd_slog_backup error, %s", strerror(errno));
        return;
      }
      first = false;
    }
    ssize_t n = TEMP_FAILURE_RETRY(read(pipe_fd, buffer, kChunk));
    // The pipe is non-blocking, so a read can find it empty after all; the loop goes back to poll.
    if (n < 0 && errno == EAGAIN) continue;
    if (n < 0) {
      OXD_LOGE("read fd_pipe error, %s", strerror(errno));
      return;
    }
    if (n == 0) return;  // end of file: every writer is gone
    buffer[n] = '\0';
    OXD_LOGE("%s", buffer);
    if (!WriteAll(slog, buffer, static_cast<size_t>(n)) ||
        !WriteAll(backup, buffer, static_cast<size_t>(n))) {
      OXD_LOGE("write fd_slog error, %s", strerror(errno));
      return;
    }
    // Reports nothing back, so trouble in the mobile-log folder never ends the streaming.
    write_slog_to_roamtrail(buffer, static_cast<size_t>(n));
    // Checked after the write, so the backup may pass the limit for a moment: 1048000 bytes plus a
    // chunk of 4096 make 1052096, and both files are emptied. Exactly 1048576 bytes is still
    // within it.
    if (FileSize(backup) > kSlogBackupLimit) {
      g_shared.backup_truncated = true;
      OXD_LOGE("SLOG size over 1M");
      TruncatePath(kSlogFile);
      TruncatePath(kSlogBackupFile);
    }
  }
}

}  // namespace

// Waits in steps of two seconds until oxd_wait_decrypt reports 0, before anything under /data is
// touched. Each exit returns nullptr, so the caller learns nothing about the cause, and the
// descriptors close themselves.
void* create_data_oxu_exp(void*) {
  while (oxd_wait_decrypt() != 0) sleep(2);
  MakeTempFolder();

  unique_fd pipe_fd(OpenTracePipe());
  if (pipe_fd < 0) return nullptr;
  // The first attempt does not create the file. If it fails, the second comes a minute later and
  // may create it, with 0666 reduced by the umask. The trace events are already enabled by then
  // and gather in the kernel's buffer.
  unique_fd slog(OpenRegular(kSlogFile, O_RDWR | O_APPEND));
  if (slog < 0) {
    sleep(60);
    slog.reset(OpenRegular(kSlogFile, O_RDWR | O_APPEND | O_CREAT, 0666));
    if (slog < 0) {
      OXD_LOGE("open %s error, %s", kSlogFile, strerror(errno));
      return nullptr;
    }
  }
  // O_SYNC makes each backup write wait for storage, which the slog's writes do not.
  unique_fd backup(OpenRegular(kSlogBackupFile, O_RDWR | O_APPEND | O_CREAT | O_SYNC, 0666));
  if (backup < 0) {
    OXD_LOGE("open MOB_SLOG error, %s", strerror(errno));
    return nullptr;
  }
  Monitor(pipe_fd.get(), slog.get(), backup.get());
  OXD_LOGI("%s: slog monitor ends", "create_data_oxu_exp");
  return nullptr;
}

ssize_t write_timestamp_to_file(int fd) {
  char now[64] = {};
  if (rtt_get_system_time(0, 1, now, sizeof(now)) != 0) return 0;
  // strnlen bounds the text even if the buffer came back full without a final zero.
  std::string line = std::string(now, strnlen(now, sizeof(now))) + "\n";
  return WriteAll(fd, line.data(), line.size()) ? static_cast<ssize_t>(line.size()) : -1;
}

int ftruncate_slog(int fd) {
  // The monitor opens its files with O_APPEND, so the next write starts at offset 0 and leaves no
  // gap.
  if (ftruncate(fd, 0) != 0) {
    OXD_LOGE("ftruncate slog error, %s", strerror(errno));
    return -1;
  }
  g_timestamp_needed = true;
  return 0;
}

int skip_exceptions() {
  const std::string& history = oxd_exception_folders().db_history;
  unique_fd fd(OpenRegular(history.c_str(), O_RDONLY));
  if (fd < 0) {
    OXD_LOGE("open %s fail, error:%s", history.c_str(), strerror(errno));
    return 1;
  }
  // The last line lies in the file's tail.
  const off_t size = FileSize(fd.get());
  // A history of 10000 bytes is read from 5904 on; one of up to 4096 bytes is read whole. A last
  // line longer than that is seen only by its end.
  const off_t start = size > static_cast<off_t>(kHistoryTail) ? size - kHistoryTail : 0;
  std::string tail(static_cast<size_t>(size - start), '\0');
  ssize_t n = TEMP_FAILURE_RETRY(pread(fd.get(), tail.data(), tail.size(), start));
  tail.resize(n > 0 ? static_cast<size_t>(n) : 0);
  while (!tail.empty() && tail.back() == '\n') tail.pop_back();
  // The trailing newlines had to go first, or the text after the last newline would be empty.
  // Without any newline left, the whole tail is the last line.
  const size_t line_start = tail.rfind('\n');
  const std::string last = line_start == std::string::npos ? tail : tail.substr(line_start + 1);
  // Matches anywhere in the line and by exact case, so a kind's letters inside another word count
  // too.
  for (const char* kind : {"WTF", "systemapi", "ANR", "ManualDump"}) {
    if (last.find(kind) != std::string::npos) return 1;
  }
  return 0;
}

void write_slog_to_roamtrail(const char* text, size_t length) {
  // Read again for each chunk, so a changed folder takes effect without a restart.
  const std::string folder = android::base::GetProperty(kMobileLogFolderProperty, "");
  if (folder.empty()) return;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) {
    OXD_LOGE("can't open %s due to (%d)%s", folder.c_str(), errno, strerror(errno));
    return;
  }
  off_t size = 0;
  bool unreadable = false;
  std::string name = CurrentMobileLog(dir.get(), folder, &size, &unreadable);
  std::string path;
  if (name.empty()) {
    path = NewMobileLogName(folder);
  } else if (unreadable) {
    path.clear();  // written nowhere
  } else if (size > kMobileLogRollover) {
    // Five is the length of ".curf": "kd_log_x.curf" becomes "kd_log_x", which the search for the
    // current file no longer matches.
    const std::string full = folder + name;
    // The finished file keeps its name less ".curf".
    if (full.size() > 5) rename(full.c_str(), full.substr(0, full.size() - 5).c_str());
    path = NewMobileLogName(folder);
  } else {
    path = folder + name;
  }
  OXD_LOGE("write slog(%d) to %s", static_cast<int>(length), path.c_str());
  if (path.empty()) return;
  // Never through a planted link; a new file is made, never taken over.
  unique_fd fd(OpenRegular(path.c_str(), O_WRONLY | O_APPEND));
  if (fd < 0 && errno == ENOENT) {
    fd.reset(OpenRegular(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0660));
  }
  if (fd < 0) {
    OXD_LOGE("open %s error, %s", path.c_str(), strerror(errno));
    return;
  }
  if (!WriteAll(fd.get(), text, length)) OXD_LOGE("write kd_log error, %s", strerror(errno));
  // Set through the descriptor after each chunk, so the mode is 0660 whatever the umask left. A
  // failure is only logged, as the text is already written.
  if (fchown(fd.get(), kShellUser, kLogGroup) != 0 || fchmod(fd.get(), 0660) != 0) {
    OXD_LOGW("kd_log owner: %s", strerror(errno));
  }
}

void copy_slog(int value) {
  if (value != 1) return;
  g_shared.truncate_request = true;
  struct stat st;
  // A missing, empty or linked file is never offered to the service, and the slog is emptied only
  // after the call went through.
  if (lstat(kSlogFile, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      hangCopyData(kSlogFile, kVendorSlog) == 0) {
    OXD_LOGI("copy %s to %s", kSlogFile, kVendorSlog);
    TruncatePath(kSlogFile);
  }
  if (lstat(kSlogBackupFile, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      hangCopyData(kSlogBackupFile, kVendorSlogBackup) == 0) {
    OXD_LOGI("copy %s to %s", kSlogBackupFile, kVendorSlogBackup);
    // The flag is taken only after a successful hand-over, so a failed one leaves it set for the
    // next command.
    if (g_shared.backup_truncated.exchange(false)) TruncatePath(kSlogBackupFile);
  }
  // Sent for each call with value 1, whether or not a file was copied.
  send_service("persist.vendor.oxuv.slog_dump=0");
}
