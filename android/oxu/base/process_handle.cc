#include "process_handle.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

using android::base::unique_fd;

namespace {

// Through the system calls: Debian 12's first glibc packages declare the
// <sys/pidfd.h> wrappers without C linkage.
int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

unique_fd OpenProcDir(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid);
  return unique_fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
}

std::string Failure(const char* what, pid_t pid) {
  return std::string(what) + " " + std::to_string(pid) + ", " + strerror(errno);
}

// The thread group of a thread id, from its status.
pid_t TgidOf(pid_t tid) {
  unique_fd dir = OpenProcDir(tid);
  if (dir < 0) return 0;
  unique_fd fd(openat(dir.get(), "status", O_RDONLY | O_CLOEXEC));
  if (fd < 0) return 0;
  char text[4096];
  ssize_t n = TEMP_FAILURE_RETRY(read(fd.get(), text, sizeof(text) - 1));
  if (n <= 0) return 0;
  text[n] = '\0';
  const char* line = strstr(text, "\nTgid:");
  int tgid = 0;
  return line != nullptr && sscanf(line, "\nTgid: %d", &tgid) == 1 ? tgid : 0;
}

}  // namespace

std::optional<ProcessHandle> ProcessHandle::Open(pid_t pid, std::string* error) {
  if (pid <= 0) {
    *error = "no process " + std::to_string(pid);
    return std::nullopt;
  }
  ProcessHandle handle;
  handle.pid_ = pid;
  handle.pidfd_.reset(PidfdOpen(pid));
  if (handle.pidfd_ < 0 && (errno == EINVAL || errno == ENOENT)) {
    // A thread that does not lead its group (EINVAL before the kernel knew
    // thread descriptors, ENOENT since): its process, if the thread is
    // still one of that process's once the process is held.
    handle.pid_ = TgidOf(pid);
    if (handle.pid_ > 0) handle.pidfd_.reset(PidfdOpen(handle.pid_));
  }
  if (handle.pidfd_ < 0) {
    *error = Failure("Can't hold process", pid);
    return std::nullopt;
  }
  handle.proc_dir_ = OpenProcDir(handle.pid_);
  if (handle.proc_dir_ < 0) {
    *error = Failure("Can't open the /proc folder of process", pid);
    return std::nullopt;
  }
  if (handle.pid_ != pid &&
      faccessat(handle.proc_dir_.get(), ("task/" + std::to_string(pid)).c_str(), F_OK, 0) != 0) {
    *error = Failure("Can't find thread", pid);
    return std::nullopt;
  }
  // The folder was opened by number: it is of the held process only if that
  // process still had the number afterwards.
  if (!handle.alive()) {
    *error = Failure("Process is gone:", pid);
    return std::nullopt;
  }
  return handle;
}

bool ProcessHandle::alive() const {
  return syscall(SYS_pidfd_send_signal, pidfd_.get(), 0, nullptr, 0) == 0;
}

unique_fd ProcessHandle::OpenProc(const char* name, int flags) const {
  return unique_fd(openat(proc_dir_.get(), name, flags | O_CLOEXEC));
}

std::string ProcessHandle::ReadProc(const char* name) const {
  unique_fd fd = OpenProc(name, O_RDONLY);
  std::string text;
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    ssize_t n = TEMP_FAILURE_RETRY(read(fd.get(), buffer, sizeof(buffer)));
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

bool ProcessHandle::ProcOwner(struct stat* st) const {
  return fstatat(proc_dir_.get(), "status", st, 0) == 0;
}

bool oxd_status_ids(const std::string& status, const char* key, unsigned long ids[4]) {
  std::istringstream in(status);
  const std::string prefix = std::string(key) + ":";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) != 0) continue;
    const std::string format = prefix + " %lu %lu %lu %lu";
    return sscanf(line.c_str(), format.c_str(), &ids[0], &ids[1], &ids[2], &ids[3]) == 4;
  }
  return false;
}
