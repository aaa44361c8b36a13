// Preparing the record of a native crash: from the core forwarder's request,
// from the crash dumper's temporary tombstone, or for another server.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "crash_intake.h"
#include "oxd_log.h"
#include "proc_text.h"
#include "signal_name.h"

namespace {

constexpr int kTidWaitMs = 300 * 1000;
constexpr int kPathWaitMs = 3000;

void SetProcess(oxd_report_record* record) {
  snprintf(record->process, sizeof(record->process), "pid: %d, tid: %d", record->pid, record->tid);
}

// The forwarder's 4-byte thread id; 0 when it does not come in time.
int WaitTidFinish(int connection) {
  struct pollfd ready = {connection, POLLIN, 0};
  int waited = TEMP_FAILURE_RETRY(poll(&ready, 1, kTidWaitMs));
  if (waited == 0) {
    OXD_LOGE("%s: Timed out reading ack from core forwarder\n", "wait_tid_finish");
    return 0;
  }
  if (waited < 0) {
    OXD_LOGE("%s: Error(ret:%d) reading ack from core forwarder: %s\n", "wait_tid_finish", waited,
             strerror(errno));
    return 0;
  }
  int32_t tid = 0;
  ssize_t n = TEMP_FAILURE_RETRY(read(connection, &tid, sizeof(tid)));
  if (n < 0) {
    OXD_LOGE("%s: Failed read ack from core forwarder: %s\n", "wait_tid_finish", strerror(errno));
    return 0;
  }
  // A part of the id names no thread.
  return n == sizeof(tid) ? tid : 0;
}

void AppendCut(char* field, size_t capacity, size_t* used, const char* text) {
  size_t len = strlen(text);
  size_t room = capacity - 1 - *used;
  if (len > room) len = room;
  memcpy(field + *used, text, len);
  *used += len;
  field[*used] = '\0';
}

}  // namespace

void ne_start(oxd_report_record* record, int connection, int pid, int signal) {
  memset(record, 0, sizeof(*record));
  record->exp_class = 3;
  record->pid = pid;
  record->tid = WaitTidFinish(connection);
  snprintf(record->exp_type, sizeof(record->exp_type), "%s", get_signame(signal));
  if (record->tid == 0) oxd_copy_text(record->backtrace, kNoBacktraceText);
  std::optional<std::string> cmdline = oxd_proc_first_line(pid, "cmdline");
  OXD_LOGI("pid: %d, tid: %d, >>> %s <<<\n", pid, record->tid,
           cmdline ? cmdline->c_str() : "UNKNOWN");
  oxd_copy_text(record->module, cmdline.value_or("UNKNOWN"));
  SetProcess(record);
}

bool is_tombstone_path(const std::string& path) {
  // "/data/tombstones/", any one character but a line end, "temporary",
  // then digits only. Scanned, not matched with a regular expression: a
  // path of the full 131,071 bytes must not exhaust the worker's stack.
  static constexpr std::string_view kFolder = "/data/tombstones/";
  static constexpr std::string_view kName = "temporary";
  std::string_view text = path;
  bool matched = text.size() >= kFolder.size() + 1 + kName.size() &&
                 text.substr(0, kFolder.size()) == kFolder && text[kFolder.size()] != '\n' &&
                 text[kFolder.size()] != '\r' &&
                 text.substr(kFolder.size() + 1, kName.size()) == kName;
  if (matched) {
    for (char c : text.substr(kFolder.size() + 1 + kName.size())) {
      if (c < '0' || c > '9') {
        matched = false;
        break;
      }
    }
  }
  OXD_LOGD(matched ? "%s tombstone path is matched\n" : "%s tombstone path is no matched\n",
           "is_tombstone_path");
  return matched;
}

bool parse_tombstone_text(oxd_report_record* record, FILE* tombstone) {
  char line[1024];
  bool in_backtrace = false;
  int signal = 0;
  size_t used = 0;
  while (fgets(line, sizeof(line), tombstone) != nullptr) {
    if (in_backtrace) {
      if (strstr(line, "memory near") != nullptr) return true;
      AppendCut(record->backtrace, sizeof(record->backtrace), &used, line);
    } else if (strstr(line, "pid:") != nullptr) {
      // The thread name may hold blanks ("Signal Catcher"), so the module,
      // the first word after ">>> ", is found by search, not by the scan.
      bool scanned = sscanf(line, "pid: %d, tid: %d", &record->pid, &record->tid) == 2;
      const char* arrow = strstr(line, ">>> ");
      if (arrow != nullptr) {
        const char* word = arrow + 4;
        size_t length = strcspn(word, " \t\r\n");
        oxd_copy_text(record->module, std::string(word, length));
      }
      if (!scanned || arrow == nullptr) OXD_LOGD("sscanf thread name fail, errno:%d", errno);
      SetProcess(record);
    } else if (strstr(line, "signal") != nullptr) {
      char name[1024], code_name[1024], address[1024];
      int code = 0;
      if (sscanf(line, "signal %d (%1023[^)]), code %d (%1023[^)]), fault addr %1023s\n", &signal,
                 name, &code, code_name, address) < 5) {
        OXD_LOGE("sscanf signal fail, errno:%d", errno);
      }
      snprintf(record->exp_type, sizeof(record->exp_type), "%s", get_signame(signal));
    } else if (strstr(line, "backtrace:") != nullptr) {
      in_backtrace = true;
    }
  }
  return in_backtrace;
}

bool parse_tombstone(oxd_report_record* record, int connection) {
  // The connection is non-blocking: a path sent after the request would
  // otherwise be missed.
  struct pollfd ready = {connection, POLLIN, 0};
  TEMP_FAILURE_RETRY(poll(&ready, 1, kPathWaitMs));
  ssize_t n = TEMP_FAILURE_RETRY(read(connection, record->detail, sizeof(record->detail) - 1));
  if (n < 0) {
    OXD_LOGE("%s get tombstone path fail: %s\n", "parse_tombstone", strerror(errno));
    return false;
  }
  record->detail[n] = '\0';
  std::string path = record->detail;
  if (!is_tombstone_path(path)) {
    OXD_LOGE("%s invalid tombstone path: %s\n", "parse_tombstone", path.c_str());
    return false;
  }
  record->exp_class = 3;
  OXD_LOGI("%s: the tombstone file '%s' need to be parsed", "parse_tombstone", path.c_str());
  // The folder is the crash dumper's; a link planted there is not followed.
  int fd = TEMP_FAILURE_RETRY(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  std::unique_ptr<FILE, int (*)(FILE*)> file(fd >= 0 ? fdopen(fd, "r") : nullptr, fclose);
  if (file == nullptr) {
    OXD_LOGE("%s: failed to fopen tombstone file '%s', error: %s", "parse_tombstone",
             path.c_str(), strerror(errno));
    if (fd >= 0) close(fd);
  } else if (parse_tombstone_text(record, file.get())) {
    return true;
  }
  OXD_LOGE("%s: backtrace found failed", "parse_tombstone");
  return false;
}

void preset_info(oxd_report_record* record, int pid, int tid) {
  if (record == nullptr) {
    OXD_LOGE("Unexpected null pointer in %s\n", "preset_info");
    return;
  }
  memset(record, 0, sizeof(*record));
  record->exp_class = 3;
  record->pid = pid;
  record->tid = tid;
  std::optional<std::string> name = oxd_proc_first_line(tid, "comm");
  std::optional<std::string> cmdline = oxd_proc_first_line(pid, "cmdline");
  OXD_LOGI("[preset_info] pid: %d, tid: %d, name: %s  >>> %s <<<\n", pid, tid,
           name ? name->c_str() : "UNKNOWN", cmdline ? cmdline->c_str() : "UNKNOWN");
  oxd_copy_text(record->module, cmdline ? *cmdline : name.value_or("UNKNOWN"));
  SetProcess(record);
}
