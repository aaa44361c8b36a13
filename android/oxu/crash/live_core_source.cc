#include "live_core_source.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <android-base/file.h>

#include "oxd_log.h"

#define MCD_LOGE(...) OXD_LOG_TAGGED("OXU/manual_coredump", ANDROID_LOG_ERROR, __VA_ARGS__)

namespace {

constexpr size_t kAuxvMax = 320;

std::string Formatted(const char* format, pid_t pid) {
  char line[256];
  snprintf(line, sizeof(line), format, pid, strerror(errno));
  return line;
}

}  // namespace

bool oxd_read_status_ids(pid_t pid, pid_t* tgid, pid_t* ppid, std::string* error) {
  std::string path = "/proc/" + std::to_string(pid) + "/status";
  std::unique_ptr<FILE, int (*)(FILE*)> status(fopen(path.c_str(), "re"), fclose);
  if (status == nullptr) {
    char line[256];
    snprintf(line, sizeof(line), "Can't open file %s, %s", path.c_str(), strerror(errno));
    *error = line;
    return false;
  }
  *tgid = 0;
  *ppid = 0;
  char line[256];
  while (fgets(line, sizeof(line), status.get()) != nullptr) {
    int value = 0;
    if (sscanf(line, "Tgid: %d", &value) == 1) *tgid = value;
    if (sscanf(line, "PPid: %d", &value) == 1) *ppid = value;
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

std::unique_ptr<LiveCoreSource> LiveCoreSource::Hold(pid_t pid, const oxd_core_arch& arch,
                                                     std::string* error) {
  std::unique_ptr<LiveCoreSource> source(new LiveCoreSource(arch));
  if (!oxd_read_status_ids(pid, &source->tgid_, &source->ppid_, error)) return nullptr;
  const pid_t tgid = source->tgid_;
  std::string task = "/proc/" + std::to_string(tgid) + "/task";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(task.c_str()), closedir);
  if (dir == nullptr) {
    *error = Formatted("Cannot open /proc/%d/task, %s", tgid);
    return nullptr;
  }
  // The main thread first: without it there is no core.
  SeizedThread main = SeizedThread::Interrupted(tgid);
  if (!main.seized()) {
    *error = main.error();
    return nullptr;
  }
  if (!main.error().empty()) MCD_LOGE("%s", main.error().c_str());
  source->held_.push_back(std::move(main));
  source->tids_.push_back(tgid);
  while (struct dirent* entry = readdir(dir.get())) {
    char* end = nullptr;
    long tid = strtol(entry->d_name, &end, 10);
    if (entry->d_name[0] == '.' || end == entry->d_name || *end != '\0' || tid == tgid) continue;
    SeizedThread thread = SeizedThread::Interrupted(static_cast<pid_t>(tid));
    if (!thread.seized() || !thread.error().empty()) {
      // Gone since the listing, say: left out, the dump goes on.
      MCD_LOGE("Can't interrupt process %d, %s", static_cast<int>(tid), thread.error().c_str());
      continue;
    }
    source->held_.push_back(std::move(thread));
    source->tids_.push_back(static_cast<pid_t>(tid));
  }
  for (SeizedThread& thread : source->held_) {
    if (!thread.wait_stopped()) {
      MCD_LOGE("%s", thread.error().c_str());
      char line[64];
      snprintf(line, sizeof(line), "wait_signal64 %d SIGSTOP fail", thread.tid());
      *error = line;
      return nullptr;
    }
  }
  source->mem_.reset(open(("/proc/" + std::to_string(tgid) + "/mem").c_str(),
                          O_RDONLY | O_LARGEFILE | O_CLOEXEC));
  if (source->mem_ < 0) {
    *error = Formatted("Can't open process %d memory file, %s", tgid);
    return nullptr;
  }
  return source;
}

std::string LiveCoreSource::Proc(const char* name) const {
  std::string text;
  android::base::ReadFileToString("/proc/" + std::to_string(tgid_) + "/" + name, &text);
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
  std::string path = "/proc/" + std::to_string(tgid_) + "/auxv";
  android::base::unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
