#include "live_core_source.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include <android-base/file.h>

#include "oxd_log.h"

#define MCD_LOGE(...) OXD_LOG_TAGGED("OXU/manual_coredump", ANDROID_LOG_ERROR, __VA_ARGS__)

namespace {

constexpr size_t kAuxvMax = 320;
// Looks at the thread list until one finds no new thread.
constexpr int kThreadLooks = 16;

void (*&CoreSeizeHook())(pid_t) {
  static void (*hook)(pid_t) = nullptr;
  return hook;
}

std::string Formatted(const char* format, pid_t pid) {
  char line[256];
  snprintf(line, sizeof(line), format, pid, strerror(errno));
  return line;
}

}  // namespace

bool oxd_read_status_ids(const std::string& status, pid_t* tgid, pid_t* ppid,
                         std::string* error) {
  *tgid = 0;
  *ppid = 0;
  std::istringstream in(status);
  for (std::string line; std::getline(in, line);) {
    int value = 0;
    if (sscanf(line.c_str(), "Tgid: %d", &value) == 1) *tgid = value;
    if (sscanf(line.c_str(), "PPid: %d", &value) == 1) *ppid = value;
  }
  if (*tgid < 1) {
    *error = "Can't find tgid";
    return false;
  }
  if (*ppid < 1) {
    *error = "Can't find ppid";
    return false;
  }
  return true;
}

void oxd_set_core_seize_hook(void (*hook)(pid_t)) { CoreSeizeHook() = hook; }

std::unique_ptr<LiveCoreSource> LiveCoreSource::Hold(pid_t pid, const oxd_core_arch& arch,
                                                     std::string* error) {
  std::optional<ProcessHandle> target = ProcessHandle::Open(pid, error);
  if (!target) return nullptr;
  return Hold(*target, arch, error);
}

std::unique_ptr<LiveCoreSource> LiveCoreSource::Hold(const ProcessHandle& target,
                                                     const oxd_core_arch& arch, std::string* error,
                                                     const StillAllowed& still_allowed) {
  std::unique_ptr<LiveCoreSource> source(new LiveCoreSource(arch));
  const std::string status = target.ReadProc("status");
  if (status.empty()) {
    errno = errno != 0 ? errno : ESRCH;
    *error = Formatted("Can't open file /proc/%d/status, %s", target.pid());
    return nullptr;
  }
  if (!oxd_read_status_ids(status, &source->tgid_, &source->ppid_, error)) return nullptr;
  const pid_t tgid = source->tgid_;
  if (tgid != target.pid()) {
    *error = "Can't find tgid";
    return nullptr;
  }
  source->proc_dir_.reset(fcntl(target.proc_dir(), F_DUPFD_CLOEXEC, 0));
  int task_fd = openat(target.proc_dir(), "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(task_fd >= 0 ? fdopendir(task_fd) : nullptr, closedir);
  if (dir == nullptr) {
    if (task_fd >= 0) close(task_fd);
    *error = Formatted("Cannot open /proc/%d/task, %s", tgid);
    return nullptr;
  }
  if (CoreSeizeHook() != nullptr) CoreSeizeHook()(tgid);
  // The main thread first: without it there is no core.
  SeizedThread main = SeizedThread::Interrupted(tgid);
  if (!main.seized()) {
    *error = main.error();
    return nullptr;
  }
  // A traced process is not reaped before its tracer lets go, so its number
  // stays its own from here on: the one seized is the one held only if the
  // held one still runs now.
  if (!target.alive()) {
    errno = ESRCH;
    *error = Formatted("Process %d is gone, %s", tgid);
    return nullptr;
  }
  if (!main.error().empty()) MCD_LOGE("%s", main.error().c_str());
  source->held_.push_back(std::move(main));
  source->tids_.push_back(tgid);
  // Threads started while the others were being seized are seized on a
  // later look; the process is held once a look finds none new.
  size_t waited = 0;
  bool settled = false;
  for (int look = 0; look < kThreadLooks && !settled; ++look) {
    bool found = false;  // a thread not seen before
    rewinddir(dir.get());
    while (struct dirent* entry = readdir(dir.get())) {
      char* end = nullptr;
      long tid = strtol(entry->d_name, &end, 10);
      if (entry->d_name[0] == '.' || end == entry->d_name || *end != '\0') continue;
      if (std::find(source->tids_.begin(), source->tids_.end(), tid) != source->tids_.end()) {
        continue;
      }
      found = true;
      SeizedThread thread = SeizedThread::Interrupted(static_cast<pid_t>(tid));
      if (!thread.seized() || !thread.error().empty()) {
        MCD_LOGE("Can't interrupt process %d, %s", static_cast<int>(tid), thread.error().c_str());
        // Gone since the listing: left out, the dump goes on. One that runs
        // on unheld could run another program under the dump.
        if (faccessat(target.proc_dir(), ("task/" + std::string(entry->d_name)).c_str(), F_OK,
                      0) == 0) {
          *error = "Thread " + std::string(entry->d_name) + " of process " +
                   std::to_string(tgid) + " cannot be held";
          return nullptr;
        }
        continue;
      }
      // A thread that ended after the listing leaves its number free: what
      // was seized under it must still be a thread of this process.
      if (faccessat(target.proc_dir(), ("task/" + std::string(entry->d_name)).c_str(), F_OK,
                    0) != 0) {
        MCD_LOGE("Thread %d is no longer of process %d", static_cast<int>(tid),
                 static_cast<int>(tgid));
        continue;
      }
      source->held_.push_back(std::move(thread));
      source->tids_.push_back(static_cast<pid_t>(tid));
    }
    while (waited < source->held_.size()) {
      SeizedThread& thread = source->held_[waited];
      if (thread.wait_stopped()) {
        ++waited;
        continue;
      }
      // A thread that ended before its stop is left out of the core, as
      // one gone before its seize is; its number may come back as a new
      // thread, which a later look then seizes.
      if (thread.gone() && thread.tid() != tgid) {
        MCD_LOGE("Thread %d of process %d ended while being held, left out", thread.tid(),
                 static_cast<int>(tgid));
        source->tids_.erase(std::find(source->tids_.begin(), source->tids_.end(), thread.tid()));
        source->held_.erase(source->held_.begin() + static_cast<std::ptrdiff_t>(waited));
        found = true;
        continue;
      }
      MCD_LOGE("%s", thread.error().c_str());
      char line[64];
      snprintf(line, sizeof(line), "wait_signal64 %d SIGSTOP fail", thread.tid());
      *error = line;
      return nullptr;
    }
    settled = look > 0 && !found;
  }
  // A thread still running may run another program at any time: a process
  // that keeps starting threads faster than they are seized is not dumped.
  if (!settled) {
    errno = EAGAIN;
    *error = Formatted("Process %d keeps starting threads, %s", tgid);
    return nullptr;
  }
  // Every thread is stopped: the process can no longer change what it runs
  // or who it is. What was allowed before the seize (it may have run a
  // set-id program since) is asked again of what is held now.
  if (still_allowed && !still_allowed(target)) {
    errno = EPERM;
    *error = Formatted("Process %d may no longer be dumped, %s", tgid);
    return nullptr;
  }
  source->mem_ = target.OpenProc("mem", O_RDONLY | O_LARGEFILE);
  if (source->mem_ < 0) {
    *error = Formatted("Can't open process %d memory file, %s", tgid);
    return nullptr;
  }
  return source;
}

std::string LiveCoreSource::Proc(const char* name) const {
  std::string text;
  android::base::unique_fd fd(openat(proc_dir_.get(), name, O_RDONLY | O_CLOEXEC));
  if (fd >= 0) android::base::ReadFdToString(fd.get(), &text);
  return text;
}

bool LiveCoreSource::registers(pid_t tid, std::string* regs) const {
  regs->assign(arch_.regs_size, '\0');
  struct iovec io = {regs->data(), regs->size()};
  return ptrace(PTRACE_GETREGSET, tid, reinterpret_cast<void*>(NT_PRSTATUS), &io) == 0;
}

std::string LiveCoreSource::comm() const {
  std::string text = Proc("comm");
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string LiveCoreSource::cmdline() const { return Proc("cmdline"); }

std::string LiveCoreSource::maps() const { return Proc("maps"); }

bool LiveCoreSource::auxv(std::string* bytes, std::string* error) const {
  android::base::unique_fd fd(openat(proc_dir_.get(), "auxv", O_RDONLY | O_CLOEXEC));
  if (fd < 0) {
    *error = Formatted("Can't open process %d auxv file, %s", tgid_);
    return false;
  }
  bytes->assign(kAuxvMax, '\0');
  ssize_t n = TEMP_FAILURE_RETRY(::read(fd.get(), bytes->data(), bytes->size()));
  if (n <= 0) {
    if (n == 0) errno = ENODATA;
    *error = Formatted("Can't read process %d aux file, %s", tgid_);
    return false;
  }
  bytes->resize(static_cast<size_t>(n));
  return true;
}

ssize_t LiveCoreSource::read(uint64_t address, void* buffer, size_t length) const {
  return TEMP_FAILURE_RETRY(pread64(mem_.get(), buffer, length, static_cast<off64_t>(address)));
}
