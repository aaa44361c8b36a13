// GPU memory of the kgsl driver per process and for the system, in bytes.
#ifndef VIGIL_KGSL_USAGE_H_
#define VIGIL_KGSL_USAGE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dmabuf_usage.h"

namespace vigil {

inline constexpr char kKgslProcDir[] = "/sys/class/kgsl/kgsl/proc";
inline constexpr char kKgslPageAlloc[] = "/sys/class/kgsl/kgsl/page_alloc";

struct KgslProcUsage {
  int pid = 0;
  std::string name;
  int oomAdj = 0;
  int64_t mapped = 0;
  int64_t unmapped = 0;
  int64_t total() const { return mapped + unmapped; }
};

struct KgslUsage {
  std::vector<KgslProcUsage> procs;  // processes with memory, in folder order
  int64_t totalSize = 0;
  int64_t runtimeTotalSize = 0;
  int64_t nativeTotalSize = 0;
};

// nullopt when procDir cannot be opened.
std::optional<KgslUsage> ReadKgslUsage(const std::string& procDir, const ProcLookup& lookup);

// The page allocation in bytes; 0 when unreadable or negative.
int64_t ReadKgslPageAlloc(const std::string& path);

}  // namespace vigil

#endif  // VIGIL_KGSL_USAGE_H_
