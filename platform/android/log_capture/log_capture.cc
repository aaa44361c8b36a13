#include <android_log_capture/log_capture.h>

#include <android/log.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qv_android {
namespace {

std::atomic<int> g_log_fd{-1};

char PriorityLetter(int priority) {
  switch (priority) {
    case ANDROID_LOG_VERBOSE: return 'V';
    case ANDROID_LOG_DEBUG: return 'D';
    case ANDROID_LOG_INFO: return 'I';
    case ANDROID_LOG_WARN: return 'W';
    case ANDROID_LOG_ERROR: return 'E';
    case ANDROID_LOG_FATAL: return 'F';
    default: return '?';
  }
}

// The "threadtime" layout of the device's log reader:
// "MM-DD HH:MM:SS.mmm  PID  TID P TAG: text", once per line of the message.
// The whole message goes out in one write() on an O_APPEND descriptor, so
// lines of concurrent writers (threads or forked workers) never interleave
// or tear.
void CaptureLogger(const struct __android_logger_data* data, const char* message) {
  int fd = g_log_fd.load(std::memory_order_acquire);
  if (fd < 0) return;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  localtime_r(&tv.tv_sec, &tm);
  char head[128];
  int n = snprintf(head, sizeof(head), "%02d-%02d %02d:%02d:%02d.%03ld %5d %5ld %c %s: ",
                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   static_cast<long>(tv.tv_usec / 1000), getpid(),
                   static_cast<long>(syscall(SYS_gettid)), PriorityLetter(data->priority),
                   data->tag != nullptr ? data->tag : "");
  std::string_view prefix(head, n > 0 ? static_cast<size_t>(n) : 0);
  if (prefix.size() >= sizeof(head)) prefix = std::string_view(head, sizeof(head) - 1);

  std::string out;
  std::string_view rest = message != nullptr ? message : "";
  while (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  do {
    size_t nl = rest.find('\n');
    out.append(prefix);
    out.append(rest.substr(0, nl));
    out.push_back('\n');
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  } while (!rest.empty());
  // A short write of a regular file only happens when the disk is full;
  // nothing useful can be done about it from inside a log call.
  ssize_t written = TEMP_FAILURE_RETRY(write(fd, out.data(), out.size()));
  (void)written;
}

__attribute__((constructor)) void InstallFromEnvironment() {
  const char* path = getenv(kLogFileEnv);
  if (path != nullptr && path[0] != '\0') CaptureLogTo(path);
}

}  // namespace

int CaptureLogTo(const char* path) {
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return -errno;
  int old = g_log_fd.exchange(fd, std::memory_order_acq_rel);
  if (old >= 0) close(old);
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  __android_log_set_logger(CaptureLogger);
  return 0;
}

}  // namespace qv_android
