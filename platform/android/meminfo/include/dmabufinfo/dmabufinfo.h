// dma-buf references of processes, as the platform's memory-information
// library reports them (the part of it the framework libraries use).
#ifndef DMABUFINFO_DMABUFINFO_H_
#define DMABUFINFO_DMABUFINFO_H_

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace android {
namespace dmabufinfo {

class DmaBuffer {
 public:
  DmaBuffer(ino_t inode, uint64_t size) : inode_(inode), size_(size) {}

  ino_t inode() const { return inode_; }
  uint64_t size() const { return size_; }
  // Every process that holds the buffer through a descriptor or a mapping.
  const std::set<pid_t>& pids() const { return pids_; }
  const std::unordered_map<pid_t, int>& fdrefs() const { return fdrefs_; }
  const std::unordered_map<pid_t, int>& maprefs() const { return maprefs_; }

  void AddFdRef(pid_t pid) {
    ++fdrefs_[pid];
    pids_.insert(pid);
  }
  void AddMapRef(pid_t pid) {
    ++maprefs_[pid];
    pids_.insert(pid);
  }

 private:
  ino_t inode_;
  uint64_t size_;
  std::set<pid_t> pids_;
  std::unordered_map<pid_t, int> fdrefs_;
  std::unordered_map<pid_t, int> maprefs_;
};

// Adds the dma-bufs the process holds open descriptors of to dmabufs (one
// entry per inode). False when the process's descriptors cannot be read.
bool ReadDmaBufFdRefs(pid_t pid, std::vector<DmaBuffer>* dmabufs,
                      const std::string& procfs_path = "/proc");

// Adds the dma-bufs the process maps to dmabufs (one entry per inode); a
// buffer seen first here takes its size from dmabuf_sysfs_path/<inode>/size.
// False when the process's mappings cannot be read.
bool ReadDmaBufMapRefs(pid_t pid, std::vector<DmaBuffer>* dmabufs,
                       const std::string& procfs_path = "/proc",
                       const std::string& dmabuf_sysfs_path = "/sys/kernel/dmabuf/buffers");

}  // namespace dmabufinfo
}  // namespace android

#endif  // DMABUFINFO_DMABUFINFO_H_
