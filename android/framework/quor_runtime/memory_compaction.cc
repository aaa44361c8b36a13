#include "memory_compaction.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <android-base/file.h>
#include <android-base/unique_fd.h>

#include <atomic>
#include <cerrno>

#include "kernel_calls.h"

namespace quor_runtime {
namespace {

// Set when the kernel answered ENOSYS; a plain process-wide value, the
// framework compacts from one thread.
std::atomic<bool> g_reclaim_fallback{false};

}  // namespace

int FilePageAdvice(const MemoryArea& area) {
  return area.inode != 0 && !area.shared ? kAdviceCold : kAdviceSkip;
}

int AnonPageAdvice(const MemoryArea& area) {
  return area.inode == 0 && !area.shared ? kAdvicePageout : kAdviceSkip;
}

int AnyPageAdvice(const MemoryArea& area) {
  if (area.shared) return kAdviceCold;
  return area.inode != 0 ? kAdviceCold : kAdvicePageout;
}

namespace {

// Advises the areas of the process behind pidfd; the bytes the kernel
// reported, or -errno.
int64_t AdviseAreas(const std::vector<MemoryArea>& areas, int pidfd, int advice) {
  const KernelCalls& calls = kernel_calls();
  // One vector per call, not a shared static one: overlapping calls stay
  // correct.
  std::vector<iovec> vectors;
  vectors.reserve(areas.size() < kMadviseBatch ? areas.size() : kMadviseBatch);
  int64_t total = 0;
  for (size_t first = 0; first < areas.size(); first += kMadviseBatch) {
    vectors.clear();
    for (size_t i = first; i < areas.size() && i < first + kMadviseBatch; ++i) {
      vectors.push_back({reinterpret_cast<void*>(static_cast<uintptr_t>(areas[i].start)),
                         static_cast<size_t>(areas[i].end - areas[i].start)});
    }
    const ssize_t done = calls.process_madvise(pidfd, vectors.data(), vectors.size(), advice, 0);
    if (done == -1) return -errno;
    total += done;
  }
  return total;
}

}  // namespace

int64_t CompactMemory(const std::vector<MemoryArea>& areas, pid_t pid, int advice) {
  if (areas.empty()) return 0;
  android::base::unique_fd pidfd(kernel_calls().pidfd_open(pid, 0));
  if (pidfd < 0) return -errno;
  const int64_t result = AdviseAreas(areas, pidfd, advice);
  const int saved = errno;
  pidfd.reset();
  errno = saved;
  return result;
}

void CompactProcess(const std::string& proc_root, pid_t pid, int flags) {
  int (*advice_of)(const MemoryArea&);
  const char* type;
  switch (flags & (kCompactFile | kCompactAnon)) {
    case kCompactFile:
      advice_of = FilePageAdvice;
      type = "file";
      break;
    case kCompactAnon:
      advice_of = AnonPageAdvice;
      type = "anon";
      break;
    case kCompactFile | kCompactAnon:
      advice_of = AnyPageAdvice;
      type = "all";
      break;
    default:
      return;
  }
  const std::string proc = proc_root + "/" + std::to_string(pid);
  if (!g_reclaim_fallback) {
    // The pidfd first: it holds on to the process the pid names now, and a
    // process that is still alive after its maps were read is the one they
    // describe (its pid cannot have been reused meanwhile). Advice through the
    // pidfd never reaches a later holder of the pid.
    const KernelCalls& calls = kernel_calls();
    android::base::unique_fd pidfd(calls.pidfd_open(pid, 0));
    int64_t result = pidfd < 0 ? -errno : 0;
    if (pidfd >= 0) {
      std::vector<MemoryArea> pageout, cold;
      android::meminfo::ProcMemInfo(pid, proc_root).ForEachVmaFromMaps([&](const MemoryArea& area) {
        const int advice = advice_of(area);
        if (advice == kAdvicePageout) pageout.push_back(area);
        if (advice == kAdviceCold) cold.push_back(area);
      });
      // Gone while its maps were read: they may be a later process's.
      if (calls.pidfd_send_signal(pidfd, 0, nullptr, 0) != 0 && errno == ESRCH) return;
      result = AdviseAreas(pageout, pidfd, kAdvicePageout);
      if (result >= 0) {
        const int64_t cold_result = AdviseAreas(cold, pidfd, kAdviceCold);
        result = cold_result < 0 ? cold_result : result + cold_result;
      }
    }
    if (result != -ENOSYS) return;
    g_reclaim_fallback = true;
  }
  android::base::unique_fd node(
      open((proc + "/reclaim").c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (node >= 0) android::base::WriteStringToFd(type, node);
}

bool UsesReclaimNode() { return g_reclaim_fallback; }
void ResetReclaimFallbackForTest() { g_reclaim_fallback = false; }

}  // namespace quor_runtime
