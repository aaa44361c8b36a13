/*
 * Walks /proc to collect the dma-bufs that processes hold by descriptor or by mapping, then turns
 * that list into byte sums per process and for the system. ReadAllDmaBufs passes the same vector
 * to libdmabufinfo for each pid, so the result builds up over the whole walk. SummarizeDmaBufs
 * works from the finished vector and asks the lookup for a name and an oom adjustment once per
 * process.
 */
#include "dmabuf_usage.h"

#include <dirent.h>

#include <map>
#include <memory>
#include <set>

#include <log/log.h>

#include "proc_stats.h"

namespace vigil {

using android::dmabufinfo::DmaBuffer;

// Turns the buffer-to-pids relation round into pid-to-inodes. The set keeps an inode once per pid,
// and byInode points into buffers, which must stay unchanged meanwhile.
DmaBufUsage SummarizeDmaBufs(const std::vector<DmaBuffer>& buffers, const ProcLookup& lookup) {
  DmaBufUsage usage;
  std::map<int, std::set<ino_t>> inodesByPid;
  std::map<ino_t, const DmaBuffer*> byInode;
  for (const DmaBuffer& buffer : buffers) {
    usage.totalSize += buffer.size();
    if (buffer.fdrefs().empty() && buffer.maprefs().empty()) usage.kernelRss += buffer.size();
    for (pid_t pid : buffer.pids()) inodesByPid[pid].insert(buffer.inode());
    byInode[buffer.inode()] = &buffer;
  }
  for (const auto& [pid, inodes] : inodesByPid) {
    DmaBufProcUsage proc;
    proc.pid = pid;
    for (ino_t inode : inodes) {
      const DmaBuffer& buffer = *byInode[inode];
      proc.rss += buffer.size();
      const auto& maprefs = buffer.maprefs();
      // Integer division drops the remainder: 3001 bytes mapped by three processes give each 1000.
      // A buffer held only by descriptor adds to rss alone.
      if (maprefs.count(pid) != 0) proc.pss += buffer.size() / maprefs.size();
    }
    proc.oomAdj = lookup.oomAdj(pid);
    proc.name = lookup.name(pid);
    usage.totalRss += proc.rss;
    usage.totalPss += proc.pss;
    (IsRuntimeProcess(proc.oomAdj) ? usage.runtimeTotalRss : usage.nativeTotalRss) += proc.rss;
    usage.procs.push_back(std::move(proc));
  }
  return usage;
}

bool ReadAllDmaBufs(std::vector<DmaBuffer>* buffers) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc"), closedir);
  if (!dir) {
    __android_log_print(ANDROID_LOG_ERROR, kMemoryTag, "Failed to open /proc directory\n");
    return false;
  }
  while (dirent* entry = readdir(dir.get())) {
    if (entry->d_type != DT_DIR) continue;
    const std::optional<int> pid = ParsePidName(entry->d_name);
    if (!pid) continue;
    if (!android::dmabufinfo::ReadDmaBufFdRefs(*pid, buffers, "/proc")) {
      __android_log_print(ANDROID_LOG_ERROR, kMemoryTag,
                          "Failed to read dmabuf fd references for pid %d\n", *pid);
      // One unreadable process does not end the walk; its map references are not tried.
      continue;
    }
    if (!android::dmabufinfo::ReadDmaBufMapRefs(*pid, buffers, "/proc",
                                                 "/sys/kernel/dmabuf/buffers")) {
      __android_log_print(ANDROID_LOG_ERROR, kMemoryTag,
                          "Failed to read dmabuf map references for pid %d\n", *pid);
    }
  }
  return true;
}

}  // namespace vigil
