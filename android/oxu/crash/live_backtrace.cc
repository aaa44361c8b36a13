/*
 * Unwinds the threads of a process that still exists, either into the report record or into a
 * detail file that covers the main thread and then its siblings. Both roads go through
 * report_bt_without_attach, which screens the process name, holds the thread, unwinds it and
 * passes the frames to dump_backtrace_to_log. Registers are read separately, through the driver. A
 * thread that cannot be read loses only its own part, and the file goes on with the next.
 */
#include "live_backtrace.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <android-base/unique_fd.h>
#include <backtrace/BacktraceMap.h>

#include "crash_intake.h"
#include "exception_driver.h"
#include "liboxd.h"
#include "oxd_log.h"
#include "proc_text.h"
#include "thread_regs.h"
#include "thread_seize.h"
#include "tombstone.h"

namespace {

constexpr char kSeparator[] = "--- --- --- --- --- --- --- --- --- --- --- --- --- --- --- ---\n";
constexpr const char* kNoAttach[] = {"adbd", "keystore", "init", "ueventd", "watchdogd", "healthd"};
// The register record sizes tried for the detail file.
constexpr size_t kDetailRegsTries = 2;

void WriteThreadHead(FILE* out, int pid, int tid) {
  i_dump_process_registers(tid, out);
  fprintf(out, "pid: %d, tid: %d\nbacktrace:\n", pid, tid);
  // The frames that follow are written to the descriptor beneath this stream, so the buffered head
  // must be flushed first or it would land after them.
  fflush(out);
}

}  // namespace

void i_dump_process_registers(int tid, FILE* out) {
  android::base::unique_fd driver = oxd_driver_open(kOxdDriverNode);
  if (driver < 0) {
    OXD_LOGE("%s: open device failed, %s\n", "i_dump_process_registers", strerror(errno));
    return;
  }
  oxd_thread_regs regs;
  if (!oxd_read_thread_regs(driver.get(), tid, kDetailRegsTries, &regs)) {
    OXD_LOGE("%s:%d get registers failed, %s\n", "i_dump_process_registers", tid, strerror(errno));
    return;
  }
  oxd_write_detail_registers(out, regs);
  fputs(kSeparator, out);
  fflush(out);
}

// Returns the name when attaching is barred, by exact comparison. Null means either that the
// process is not on the list or that its name could not be read. The result points into a static
// buffer that the next call overwrites.
const char* check_noattached(int pid) {
  static char name[64];
  memset(name, 0, sizeof(name));
  if (oxu_get_process_name_by_pid(pid, name, sizeof(name)) < 0) {
    OXD_LOGE("%s: can't get %d process name\n", "check_noattached", pid);
    return nullptr;
  }
  for (const char* banned : kNoAttach) {
    if (strcmp(name, banned) == 0) return name;
  }
  return nullptr;
}

void dump_backtrace_to_log(Backtrace* backtrace, log_t* log, const char* prefix,
                           oxd_report_record* record) {
  std::string text;
  for (size_t i = 0; i < backtrace->NumFrames(); ++i) {
    std::string line = std::string(prefix) + backtrace->FormatFrameData(i) + "\n";
    // The line is passed as an argument, not as the format, so a percent sign in a symbol or path
    // is printed as it is.
    _LOG(log, BACKTRACE, "%s", line.c_str());
    text += line;
  }
  if (record != nullptr) oxd_copy_text(record->backtrace, text);
}

int report_bt_without_attach(int fd, int pid, int tid, oxd_report_record* record) {
  log_t log;
  log.tfd = fd;
  log.current_tid = tid;
  // Without a file the thread is marked as the crashed one; with a file the two ids never match.
  log.crashed_tid = fd == -1 ? tid : -1;
  const char* name = check_noattached(pid);
  // adbd is let through on eng builds only; the other listed processes are refused on every build.
  if (name != nullptr && !(strcmp(name, "adbd") == 0 && oxu_load_is_eng_built())) {
    // Logged for the main thread only, so a walk over all threads reports the refusal once.
    if (pid == tid) {
      OXD_LOGD("pid: %d(%s) NE ignoring explicit dump request(attached not allowed)\n", tid, name);
    }
    if (record != nullptr) {
      snprintf(record->backtrace, sizeof(record->backtrace),
               "%s\n  %s CAN'T be dumped for selinux reason", kNoBacktraceText, name);
    }
    return -1;
  }
  // A running thread's stack changes under the unwinder (and a thread not
  // traced by us cannot be read at all): hold it still first, and leave it
  // untraced and running again afterwards.
  SeizedThread held(tid);
  if (!held.stopped()) {
    OXD_LOGE("%s: cannot hold tid %d: %s\n", "report_bt_without_attach", tid,
             held.error().c_str());
    return -1;
  }
  // The map belongs to the whole process, while the unwind is for one tid. Both objects are
  // declared after the hold, so they are destroyed before the thread is released.
  std::unique_ptr<BacktraceMap> map(BacktraceMap::Create(pid, false));
  if (map == nullptr) return -1;
  std::unique_ptr<Backtrace> backtrace(Backtrace::Create(pid, tid, map.get()));
  if (backtrace == nullptr || !backtrace->Unwind(0, nullptr)) return -1;
  dump_backtrace_to_log(backtrace.get(), &log, "  ", record);
  return 0;
}

void bt_ne_thread_without_attach(oxd_report_record* record) {
  if (record == nullptr) {
    OXD_LOGE("Unexpected null pointer in %s\n", "bt_ne_thread_without_attach");
    return;
  }
  // With -1 there is no file, and the frames go into the record. The result is dropped: if the
  // hold or the unwind fails, record->backtrace keeps what it had.
  report_bt_without_attach(-1, record->pid, record->tid, record);
}

void generate_detail_file(oxd_report_record* record) {
  oxd_copy_text(record->detail, "direct_coredump");
  std::string path = std::string(record->db_path) + "/_exp_detail.txt";
  int fd = TEMP_FAILURE_RETRY(
      open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  std::unique_ptr<FILE, int (*)(FILE*)> out(fd >= 0 ? fdopen(fd, "w+") : nullptr, fclose);
  if (out == nullptr) {
    OXD_LOGE("%s Failed opening detail file(%s): %s\n", "generate_detail_file", path.c_str(),
             strerror(errno));
    // A failed fdopen leaves the descriptor open and still ours to close. Once it succeeds, the
    // stream owns the descriptor and fclose closes both.
    if (fd >= 0) close(fd);
    return;
  }
  OXD_LOGI("Dumping process backtrace for direct coredump case\n");
  if (strcmp(record->exp_type, "SIGABRT") == 0) {
    log_t log;
    log.tfd = fileno(out.get());
    oxu_dump_abort_message(&log, record->pid);
  }
  // The main thread is written before the task folder is read, so it comes first and is there even
  // if that folder cannot be opened. The loop below then skips it.
  WriteThreadHead(out.get(), record->pid, record->pid);
  report_bt_without_attach(fileno(out.get()), record->pid, record->pid, nullptr);

  std::string task = "/proc/" + std::to_string(record->pid) + "/task";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(task.c_str()), closedir);
  if (dir == nullptr) {
    OXD_LOGE("Cannot open /proc/%d/task in %s\n", record->pid, "dump_process_report");
    return;
  }
  size_t written = 0;
  while (struct dirent* entry = readdir(dir.get())) {
    if (!oxd_is_thread_name(entry->d_name)) continue;
    int tid = atoi(entry->d_name);
    if (tid == record->pid) continue;
    // Tested before counting, so a process with exactly the limit of siblings is written whole
    // without the message. Siblings whose unwind fails count too, and the main thread does not.
    if (written == kMaxSiblingThreads) {
      OXD_LOGE("threads in /proc/%d/task over threshold(%zu)\n", record->pid, kMaxSiblingThreads);
      break;
    }
    ++written;
    fputs(kSeparator, out.get());
    WriteThreadHead(out.get(), record->pid, tid);
    report_bt_without_attach(fileno(out.get()), record->pid, tid, nullptr);
  }
}
