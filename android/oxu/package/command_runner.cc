// Command runner of the packages. The time limit is a poll on a process
// descriptor of the child rather than a process-wide alarm, so callers on
// any thread of the daemon can run commands at the same time without
// overwriting each other's limit.
#include "command_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include <android-base/unique_fd.h>

#include "daemon_signals.h"
#include "dumpstate_log.h"
#include "liboxd.h"

using android::base::unique_fd;

namespace {

constexpr uid_t kSystemId = 1000;
// How long the parent waits to learn whether the child could exec.
constexpr int kExecReportMs = 5000;

unique_fd OpenPidFd(pid_t pid) {
  return unique_fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
}

// The process's umask, read without changing it (other threads may be
// creating files).
mode_t ProcessUmask() {
  std::unique_ptr<FILE, int (*)(FILE*)> status(fopen("/proc/self/status", "re"), fclose);
  char line[256];
  while (status && fgets(line, sizeof(line), status.get()) != nullptr) {
    unsigned mask = 0;
    if (sscanf(line, "Umask: %o", &mask) == 1) return static_cast<mode_t>(mask & 0777);
  }
  return 0;
}

}  // namespace

int ds_open(const std::string& folder, const std::string& name) {
  std::string path = folder + "/" + name;
  if (path.size() > 4095) return -1;
  // Never through a link, never waiting on a FIFO: an existing name is
  // written again only when it is a file of one name this runner made (its
  // owner is the one it gives), else it is refused.
  unique_fd out(open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (out < 0) return -1;
  struct stat st = {};
  if (fstat(out.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      (st.st_uid != geteuid() && st.st_uid != kSystemId) || ftruncate(out.get(), 0) != 0 ||
      fcntl(out.get(), F_SETFL, fcntl(out.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
    DS_LOGE("%s: %s is not a file of the runner's, not written", "ds_open", path.c_str());
    errno = EEXIST;
    return -1;
  }
  int fd = out.release();
  if (fchown(fd, kSystemId, kSystemId) != 0) DS_LOGW("%s: chown %s failed", "ds_open", path.c_str());
  // A package's worker keeps other users out of its files (its umask); the
  // owner change must not open this one to them again.
  fchmod(fd, 0644 & ~ProcessUmask());
  return fd;
}

int oxd_command_timeout_signal(pid_t pid) {
  char name[64] = {};
  if (oxu_get_process_name_by_pid(pid, name, sizeof(name)) < 0) {
    DS_LOGE("%s: can't get %d process name\n", "sig_alarm", pid);
  }
  if (strstr(name, "oxu_dumpstate") != nullptr) {
    DS_LOGD("send siguser1 to %s!\n", name);
    return SIGUSR1;
  }
  return SIGKILL;
}

namespace {

int64_t NowMs() {
  struct timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

ChildUnderLimit::ChildUnderLimit(pid_t pid, int timeout_seconds)
    : pid_(pid), timeout_seconds_(timeout_seconds) {
  if (timeout_seconds_ > 0) deadline_ms_ = NowMs() + int64_t{timeout_seconds_} * 1000;
}

int ChildUnderLimit::RemainingMs() const {
  if (timeout_seconds_ <= 0) return -1;
  if (expired_) return 0;
  int64_t left = deadline_ms_ - NowMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

void ChildUnderLimit::Expire() {
  if (expired_ || reaped_) return;
  expired_ = true;
  int sig = oxd_command_timeout_signal(pid_);
  kill(pid_, sig);
  if (sig == SIGKILL) {
    TEMP_FAILURE_RETRY(waitpid(pid_, nullptr, 0));
    reaped_ = true;
  }
}

bool ChildUnderLimit::Wait() {
  if (!expired_ && timeout_seconds_ > 0) {
    unique_fd pidfd = OpenPidFd(pid_);
    if (pidfd >= 0) {
      struct pollfd pfd = {pidfd.get(), POLLIN, 0};
      if (TEMP_FAILURE_RETRY(poll(&pfd, 1, RemainingMs())) == 0) Expire();
    }
  }
  if (expired_) return true;
  TEMP_FAILURE_RETRY(waitpid(pid_, nullptr, 0));
  reaped_ = true;
  return false;
}

PreparedCommand::PreparedCommand(const std::vector<std::string>& argv) {
  for (size_t i = 0; i < argv.size() && i <= kMaxCommandArguments; ++i) strings_.push_back(argv[i]);
  for (std::string& arg : strings_) argv_.push_back(arg.data());
  argv_.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) == 0) {
    error_read_.reset(fds[0]);
    error_write_.reset(fds[1]);
  }
}

void PreparedCommand::Exec(int out_fd) {
  oxd_reset_signals_for_exec();
  if (out_fd < 0) out_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (out_fd < 0 || argv_.size() < 2) _exit(1);
  if (dup2(out_fd, STDOUT_FILENO) < 0 || dup2(out_fd, STDERR_FILENO) < 0) _exit(1);
  execvp(argv_[0], argv_.data());
  int error = errno;
  if (error_write_ >= 0) (void)!write(error_write_.get(), &error, sizeof(error));
  _exit(1);
}

void PreparedCommand::ReportStart(const char* function, int timeout_ms) {
  if (argv_.size() < 2) return;
  DS_LOGE("execute %s\n", argv_[0]);
  error_write_.reset();
  if (error_read_ < 0) return;
  // The pipe ends at a successful exec; an error number arrives otherwise.
  struct pollfd pfd = {error_read_.get(), POLLIN, 0};
  int error = 0;
  if (TEMP_FAILURE_RETRY(poll(&pfd, 1, timeout_ms)) == 1 &&
      TEMP_FAILURE_RETRY(read(error_read_.get(), &error, sizeof(error))) == sizeof(error)) {
    DS_LOGE("%s: execvp %s failed(%d), %s\n", function, argv_[0], error, strerror(error));
  }
  error_read_.reset();
}

int copy_process(const std::vector<std::string>& argv, const std::string& output_path,
                 int timeout_seconds) {
  if (argv.empty()) return EINVAL;
  unique_fd out;
  if (!output_path.empty()) {
    size_t slash = output_path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : output_path.substr(0, slash);
    std::string name = slash == std::string::npos ? output_path : output_path.substr(slash + 1);
    out.reset(ds_open(folder, name));
    if (out < 0) {
      int error = errno;
      DS_LOGE("%s: Cannot create output file %s(%d), %s", "copy_process", output_path.c_str(),
              error, strerror(error));
      return 0;
    }
  }
  PreparedCommand command(argv);
  pid_t pid = fork();
  if (pid < 0) {
    int error = errno;
    DS_LOGE("%s: fork error(%d), %s", "copy_process", error, strerror(error));
    return error;
  }
  if (pid == 0) command.Exec(out.get());
  out.reset();
  command.ReportStart("copy_process", kExecReportMs);
  if (ChildUnderLimit(pid, timeout_seconds).Wait()) {
    DS_LOGE("%s: command %s timed out, dumping %s failed", "copy_process", argv[0].c_str(),
            output_path.c_str());
  }
  return 0;
}
