// Compaction of another process's memory: page advice per memory area,
// handed to the kernel with process_madvise, or the kernel's reclaim node
// where the kernel lacks that call.
#pragma once

#include <sys/types.h>

#include <meminfo/procmeminfo.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quor_runtime {

constexpr int kAdviceSkip = -1;
constexpr int kAdviceCold = 20;     // MADV_COLD
constexpr int kAdvicePageout = 21;  // MADV_PAGEOUT
constexpr size_t kMadviseBatch = 1024;

enum CompactFlags : int { kCompactFile = 1, kCompactAnon = 2 };

using MemoryArea = android::meminfo::Vma;

// The advice "file", "anon" or "all" compaction gives an area.
int FilePageAdvice(const MemoryArea& area);
int AnonPageAdvice(const MemoryArea& area);
int AnyPageAdvice(const MemoryArea& area);

// Advises the areas of pid in batches of kMadviseBatch; the bytes the kernel
// reported, or -errno.
int64_t CompactMemory(const std::vector<MemoryArea>& areas, pid_t pid, int advice);

// Compacts pid's memory as flags ask. proc_root is "/proc" on a device.
void CompactProcess(const std::string& proc_root, pid_t pid, int flags);

// Whether the process fell back to the reclaim node (the kernel lacks
// process_madvise); set once, never cleared.
bool UsesReclaimNode();
void ResetReclaimFallbackForTest();

}  // namespace quor_runtime
