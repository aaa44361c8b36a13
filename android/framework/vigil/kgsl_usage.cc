/*
 * Reads the GPU memory files that the kgsl driver keeps in one folder per pid and sums them by
 * process and by runtime or native group. ReadKgslUsage goes through the folders and takes both
 * sizes of a process through ReadGpuMem, while ReadKgslPageAlloc reads the driver's single
 * system-wide figure independently.
 */
#include "kgsl_usage.h"

#include <dirent.h>

#include <memory>

#include <log/log.h>

#include "proc_stats.h"

namespace vigil {
namespace {

// A missing, unparsable or negative file counts as 0, so a process with one usable file is still
// reported with that part.
int64_t ReadGpuMem(const std::string& path, int pid, const char* what) {
  const std::optional<int64_t> value = ReadDecimalFile(path);
  if (!value) return 0;
  if (*value < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kMemoryTag, "pid(%d) %s size is invalid, reset to %d \n",
                        pid, what, 0);
    return 0;
  }
  return *value;
}

}  // namespace

std::optional<KgslUsage> ReadKgslUsage(const std::string& procDir, const ProcLookup& lookup) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(procDir.c_str()), closedir);
  if (!dir) {
    __android_log_print(ANDROID_LOG_ERROR, kMemoryTag, "Failed to open %s directory\n",
                        procDir.c_str());
    return std::nullopt;
  }
  KgslUsage usage;
  while (dirent* entry = readdir(dir.get())) {
    const std::optional<int> pid = ParsePidName(entry->d_name);
    if (!pid) continue;
    const std::string base = procDir + "/" + entry->d_name + "/";
    KgslProcUsage proc;
    proc.pid = *pid;
    proc.mapped = ReadGpuMem(base + "gpumem_mapped", *pid, "gpumem_mapped");
    proc.unmapped = ReadGpuMem(base + "gpumem_unmapped", *pid, "gpumem_unmapped");
    // Skipped before the two lookups, which read /proc: a process with no GPU memory costs nothing
    // more and gets no entry.
    if (proc.total() <= 0) continue;
    proc.oomAdj = lookup.oomAdj(*pid);
    proc.name = lookup.name(*pid);
    usage.totalSize += proc.total();
    (IsRuntimeProcess(proc.oomAdj) ? usage.runtimeTotalSize : usage.nativeTotalSize) +=
        proc.total();
    usage.procs.push_back(std::move(proc));
  }
  return usage;
}

int64_t ReadKgslPageAlloc(const std::string& path) {
  const std::optional<int64_t> value = ReadDecimalFile(path);
  if (!value) return 0;
  if (*value < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kMemoryTag, "kgsl size is invalid, reset to %d \n", 0);
    return 0;
  }
  return *value;
}

}  // namespace vigil
