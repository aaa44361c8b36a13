// The memory areas of a process, as its maps list them (the part of the
// platform's memory-information library the framework's compaction uses).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace android::meminfo {

struct Vma {
  uint64_t start;
  uint64_t end;
  uint64_t inode;  // 0 for anonymous memory
  bool shared;     // mapped shared ('s' in the permissions)
};

class ProcMemInfo {
 public:
  explicit ProcMemInfo(pid_t pid, std::string procfs = "/proc");

  // Calls fn for each area of <procfs>/<pid>/maps in map order; false when
  // the list cannot be read or a line is not a maps line (fn then saw the
  // areas before it).
  bool ForEachVmaFromMaps(const std::function<void(const Vma&)>& fn) const;

 private:
  pid_t pid_;
  std::string procfs_;
};

// Parses one maps line ("start-end perms offset dev inode [path]").
bool ParseVma(std::string_view line, Vma* vma);

}  // namespace android::meminfo
