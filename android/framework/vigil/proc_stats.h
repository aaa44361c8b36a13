// Per-process figures read from /proc, shared by the memory readers.
#ifndef VIGIL_PROC_STATS_H_
#define VIGIL_PROC_STATS_H_

#include <cstdint>
#include <optional>
#include <string>

namespace vigil {

inline constexpr int kUnknownOomAdj = -10000;
inline constexpr char kMemoryTag[] = "QUORVigil Memory";

// A process whose oom score adjustment is below -999 (-1000, or unknown)
// counts as native; the others as runtime.
inline bool IsRuntimeProcess(int oomAdj) { return oomAdj >= -999; }

// The decimal number a file starts with; nullopt (and a log line) when the
// file cannot be read or holds no number.
std::optional<int64_t> ReadDecimalFile(const std::string& path);

// /proc/<pid>/oom_score_adj, or kUnknownOomAdj.
int GetPidOomadj(int pid);

// The program's first argument from /proc/<pid>/cmdline, or "N/A".
std::string GetProcessComm(int pid);

// A directory entry name that reads as a non-zero decimal number (a pid).
std::optional<int> ParsePidName(const char* name);

}  // namespace vigil

#endif  // VIGIL_PROC_STATS_H_
