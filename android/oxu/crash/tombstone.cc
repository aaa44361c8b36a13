/*
 * Writes the text report of a crashed process into one of a fixed set of files.
 * oxu_engrave_tombstone drives it: it picks the file, opens the process's memory, then writes the
 * header, signal, abort message and registers, followed by backtrace, memory and maps where the
 * registers and the map could be had, and last the other threads. The parts share one log_t, whose
 * current_tid decides whether a line also counts as the crashed thread's. The order of the calls
 * is the order of the sections in the file.
 */
#include "tombstone.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include <android-base/properties.h>

#include "core_arch.h"
#include "oxd_log.h"
#include "proc_text.h"
#include "signal_name.h"
#include "thread_regs.h"
#include "tombstone_sections.h"
#include "tombstone_signal.h"

namespace {

constexpr int kSystemUid = 1000;

}  // namespace

// Prints the first line only, up to 1023 bytes. The file is removed even when it was empty, so its
// text cannot turn up in the report of a later process with the same pid. No file means no line
// and no error.
void oxu_dump_abort_message(log_t* log, int pid) {
  std::string path = oxu_abort_msg_path(pid);
  int fd = TEMP_FAILURE_RETRY(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd < 0) return;
  std::unique_ptr<FILE, int (*)(FILE*)> file(fdopen(fd, "r"), fclose);
  if (file == nullptr) {
    // fdopen takes over the descriptor only when it succeeds; after that fclose closes it.
    close(fd);
    return;
  }
  char line[1024];
  if (fgets(line, sizeof(line), file.get()) != nullptr) {
    // Without a newline strcspn gives the string's length, and the write just replaces the
    // terminating zero.
    line[strcspn(line, "\n")] = '\0';
    _LOG(log, HEADER, "Abort message: '%s'\n", line);
  }
  file.reset();
  if (unlink(path.c_str()) != 0) OXD_LOGE("unlink %s fail: %s\n", path.c_str(), strerror(errno));
}

std::string oxu_abort_msg_path(int pid) {
  return "/data/misc/oxu_interim/abort_msg_" + std::to_string(pid);
}

// A single pass looks for a free slot and remembers the oldest used one on the way. With 00 to 03
// present and 04 missing, 04 is created and returned at once, whatever the ages of the others; the
// oldest counts only when the pass ends without a new file.
android::base::unique_fd oxu_open_tombstone_slot(const std::string& folder, std::string* path) {
  std::optional<int> oldest;
  time_t oldest_time = 0;
  for (int i = 0; i < kTombstoneSlots; ++i) {
    char name[32];
    snprintf(name, sizeof(name), "/tombstone_%02d", i);
    std::string candidate = folder + name;
    struct stat st;
    if (lstat(candidate.c_str(), &st) == 0) {
      // The strict comparison is what keeps the lower number when two times are equal.
      if (!oldest || st.st_mtime < oldest_time) {
        oldest = i;
        oldest_time = st.st_mtime;
      }
    } else if (errno == ENOENT) {
      // O_EXCL makes the open fail when someone else created the name after the lstat; the loop
      // then tries the next slot and does not share the file.
      android::base::unique_fd fd(TEMP_FAILURE_RETRY(open(
          candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600)));
      if (fd >= 0) {
        *path = candidate;
        return fd;
      }
    }
  }
  // Reached when no slot could be examined or created, for instance because the folder does not
  // exist. The open below then fails as well, and the caller gets the invalid fd.
  if (!oldest) {
    OXD_LOGE("debuggerd: failed to find a valid tombstone, default to using tombstone 0.\n");
    oldest = 0;
  }
  char name[32];
  snprintf(name, sizeof(name), "/tombstone_%02d", *oldest);
  *path = folder + name;
  // Here the file is expected to exist, so O_TRUNC replaces O_EXCL and the old report is lost.
  // O_NOFOLLOW still refuses a symbolic link in its place.
  android::base::unique_fd fd(TEMP_FAILURE_RETRY(
      open(path->c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600)));
  // A reused file keeps the mode it had; tombstones are private.
  if (fd >= 0) fchmod(fd.get(), 0600);
  if (fd < 0) {
    OXD_LOGE("debuggerd: failed to open tombstone file '%s': %s\n", path->c_str(), strerror(errno));
    OXD_LOGE("Skipping tombstone write, nothing to do.\n");
  }
  return fd;
}

void oxu_dump_thread_info(log_t* log, int pid, int tid) {
  std::optional<std::string> name = oxd_proc_first_line(tid, "comm");
  // Matches logd itself and names such as logd.writer, but not logdx. The flag belongs to the
  // whole log and is not set back here, so one such sibling thread clears it for everything
  // written afterwards.
  if (name && (*name == "logd" || name->rfind("logd.", 0) == 0)) {
    log->should_retrieve_logcat = false;
  }
  // comm is read for the thread and cmdline for the process, so siblings differ in name but share
  // the text between the arrows.
  std::optional<std::string> cmdline = oxd_proc_first_line(pid, "cmdline");
  _LOG(log, HEADER, "pid: %d, tid: %d, name: %s  >>> %s <<<\n", pid, tid,
       name ? name->c_str() : "UNKNOWN", cmdline ? cmdline->c_str() : "UNKNOWN");
}

void oxu_dump_sibling_thread_report(log_t* log, int pid, int crashed_tid, BacktraceMap* map,
                                    int memory) {
  std::string task = "/proc/" + std::to_string(pid) + "/task";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(task.c_str()), closedir);
  if (dir == nullptr) {
    OXD_LOGE("Cannot open /proc/%d/task\n", pid);
    return;
  }
  size_t written = 0;
  while (struct dirent* entry = readdir(dir.get())) {
    if (!oxd_is_thread_name(entry->d_name)) continue;
    int tid = atoi(entry->d_name);
    if (tid == crashed_tid) continue;
    // Tested before counting, and after the crashed thread is skipped: 256 siblings are written
    // and the 257th ends the loop.
    if (written == kMaxSiblingThreads) {
      OXD_LOGE("%s: threads over threshold (%zu)\n", "oxu_dump_sibling_thread_report",
               kMaxSiblingThreads);
      break;
    }
    ++written;
    // From here _LOG sees a thread other than the crashed one, so the sibling's header and
    // register lines go to the file but not to the crash log.
    log->current_tid = tid;
    _LOG(log, THREAD, "--- --- --- --- --- --- --- --- --- --- --- --- --- --- --- ---\n");
    oxu_dump_thread_info(log, pid, tid);
    oxd_thread_regs regs;
    // 2 means that the registers were printed and also copied. With 1 or 0, or without a map, the
    // sibling gets no backtrace, but the loop goes on to the next.
    if (oxu_dump_process_registers(log, tid, &regs) == 2 && map != nullptr) {
      std::unique_ptr<unwindstack::Regs> object = oxd_regs_object(regs);
      if (object) oxu_dump_backtrace_and_stack(log, memory, object.get(), map, nullptr);
    }
  }
  // Set back so that later lines count as the crashed thread's again.
  log->current_tid = crashed_tid;
}

int oxu_engrave_tombstone(oxd_report_record* record) {
  std::string path;
  android::base::unique_fd file = oxu_open_tombstone_slot(kTombstoneFolder, &path);
  if (file < 0) return 0;
  // The slot is created by the daemon with mode 0600, so only its owner can read it; this makes
  // the system uid that owner.
  fchown(file.get(), kSystemUid, kSystemUid);
  std::string mem_path = "/proc/" + std::to_string(record->pid) + "/mem";
  android::base::unique_fd memory(TEMP_FAILURE_RETRY(open(mem_path.c_str(), O_RDONLY | O_CLOEXEC)));
  if (memory < 0) {
    OXD_LOGE("%s: open %s fail(%s)", "oxu_engrave_tombstone", mem_path.c_str(), strerror(errno));
    return 0;
  }
  // Set only once both the file and the memory are open, so a return of 0 leaves detail as it was.
  oxd_copy_text(record->detail, path);
  log_t log;
  log.tfd = file.get();
  log.crashed_tid = record->tid;
  // Equal ids mark the lines that follow as the crashed thread's, which _LOG requires before it
  // passes them to the crash log.
  log.current_tid = record->tid;

  _LOG(&log, HEADER, "*** *** *** *** *** *** *** *** *** *** *** *** *** *** *** ***\n");
  _LOG(&log, HEADER, "Build fingerprint: '%s'\n", GetBuildFingerprint("ro.build.fingerprint"));
  _LOG(&log, HEADER, "Revision: '%s'\n",
       android::base::GetProperty("ro.revision", "unknown").c_str());
  _LOG(&log, HEADER, "ABI: '%s'\n", oxd_process_arch(record->pid).abi);
  oxu_dump_thread_info(&log, record->pid, record->tid);

  oxu_siginfo info;
  bool info_valid = oxu_get_siginfo(record->tid, &info);
  int signal = oxu_signal_of_exp_type(record->exp_type);
  // The kernel's signal details are used only when they name the signal that the record's
  // exception type stands for. Otherwise the line keeps the record's signal and shows dashes for
  // code and address.
  if (info_valid && info.signo == signal) {
    oxu_dump_signal_info(&log, signal, info);
  } else {
    _LOG(&log, HEADER, "signal %d (%s), code %s, fault addr %s\n", signal,
         oxu_tombstone_signame(signal), "--------", "--------");
  }
  oxu_dump_abort_message(&log, record->pid);

  oxd_thread_regs regs;
  int copied = oxu_dump_process_registers(&log, record->tid, &regs);
  OXD_LOGE("%s: after register\n", "oxu_engrave_tombstone");
  // May be null; the crashed thread then has registers but no backtrace, and the sibling report
  // checks for it too.
  std::unique_ptr<BacktraceMap> map(BacktraceMap::Create(record->pid, false));
  if (copied == 2 && map != nullptr) {
    OXD_LOGE("%s: will dump backtrace\n", "oxu_engrave_tombstone");
    std::unique_ptr<unwindstack::Regs> object = oxd_regs_object(regs);
    if (object) {
      // The unwind moves the register object through the frames.
      const uint64_t pc = object->pc(), sp = object->sp();
      oxu_dump_backtrace_and_stack(&log, memory.get(), object.get(), map.get(), record);
      // Taken from the block and not from the object, which the unwind has moved on; these are
      // still the values at the crash.
      for (const auto& [name, value] : oxd_general_registers(regs)) {
        oxu_dump_memory(&log, memory.get(), value, "memory near %s:", name.c_str());
      }
      oxu_dump_memory(&log, memory.get(), pc, "code around pc:");
      // When sp equals pc the same memory has just been dumped.
      if (sp != pc) oxu_dump_memory(&log, memory.get(), sp, "code around sp:");
      bool fault_known = info_valid && oxu_signal_has_fault_addr(signal, info.code);
      // The flag travels beside the address because 0 can be a real fault address, as with a null
      // pointer.
      oxu_dump_all_maps(map.get(), &log, fault_known, fault_known ? info.addr : 0);
    }
  }
  // Only a value starting with 1 adds log text. The last 5 entries of each buffer come before the
  // siblings, where they are quickly found, and the complete buffers close the file.
  if (android::base::GetProperty("ro.debuggable", "0").rfind('1', 0) == 0) {
    dump_log_file(&log, record->pid, "system", 5);
    dump_log_file(&log, record->pid, "main", 5);
    oxu_dump_sibling_thread_report(&log, record->pid, record->tid, map.get(), memory.get());
    dump_log_file(&log, record->pid, "system", 0);
    dump_log_file(&log, record->pid, "main", 0);
  } else {
    oxu_dump_sibling_thread_report(&log, record->pid, record->tid, map.get(), memory.get());
  }
  OXD_LOGI("Tombstone for direct_coredump written to: %s\n", path.c_str());
  return 1;
}
