// dma-buf memory per process and for the system, in bytes.
#ifndef VIGIL_DMABUF_USAGE_H_
#define VIGIL_DMABUF_USAGE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <dmabufinfo/dmabufinfo.h>

namespace vigil {

struct DmaBufProcUsage {
  int pid = 0;
  std::string name;
  int oomAdj = 0;
  uint64_t rss = 0;  // every buffer the process holds
  uint64_t pss = 0;  // its share of the buffers it maps
};

struct DmaBufUsage {
  std::vector<DmaBufProcUsage> procs;  // in pid order
  uint64_t totalSize = 0;
  uint64_t kernelRss = 0;  // buffers no process holds
  uint64_t totalRss = 0;
  uint64_t totalPss = 0;
  uint64_t runtimeTotalRss = 0;
  uint64_t nativeTotalRss = 0;
};

struct ProcLookup {
  std::function<int(int)> oomAdj;
  std::function<std::string(int)> name;
};

DmaBufUsage SummarizeDmaBufs(const std::vector<android::dmabufinfo::DmaBuffer>& buffers,
                             const ProcLookup& lookup);

// Reads the buffers of every process under /proc; false (after the log
// lines) when /proc cannot be opened.
bool ReadAllDmaBufs(std::vector<android::dmabufinfo::DmaBuffer>* buffers);

}  // namespace vigil

#endif  // VIGIL_DMABUF_USAGE_H_
