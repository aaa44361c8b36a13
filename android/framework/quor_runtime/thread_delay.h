// Scheduling-delay statistics of the calling thread, from the kernel's delay
// node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quor_runtime {

constexpr size_t kDelayValues = 7;
constexpr size_t kDelayRecordMin = 48;   // bytes a record needs
constexpr size_t kDelayRecordMax = 256;  // bytes read at most

// Converts a record of `size` bytes (kDelayRecordMin..kDelayRecordMax) into
// the seven values handed to Java. Words past the bytes read count as 0.
void DecodeDelayRecord(const uint8_t* record, size_t size, int64_t values[kDelayValues]);

// The node every thread of the process reads: the system-wide node when it
// opens under `proc_root`, else the thread's own one. Probed once a process.
std::string DelayNodePath(const std::string& proc_root, pid_t tid);

// Reads the calling thread's record into values; false (values untouched)
// when there is no node or too short a record. The node is opened once per
// thread, and a failed open is never retried.
bool ReadThreadDelay(const std::string& proc_root, int64_t values[kDelayValues]);

}  // namespace quor_runtime
