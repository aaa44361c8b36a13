// The native-crash intake: the worker body of one connection on the crash
// socket, and the record preparation of its two peers (the core forwarder
// and the platform's crash dumper).
#ifndef OXU_CRASH_INTAKE_H_
#define OXU_CRASH_INTAKE_H_

#include <cstdio>
#include <string>

#include "report_record.h"

inline constexpr char kNoBacktraceText[] =
    "  Not Available - Please Use Coredump to Get Backtrace";

// Worker body; always closes connection.
void handle_request(int connection);

// Core-forwarder path: fills record for pid and signal, waiting for the
// forwarder's tid on connection.
void ne_start(oxd_report_record* record, int connection, int pid, int signal);

// Crash-dump path: reads the tombstone path from connection and the crash
// from that tombstone. False when the tombstone cannot be used.
bool parse_tombstone(oxd_report_record* record, int connection);

// Whether path names a temporary tombstone of the crash dumper.
bool is_tombstone_path(const std::string& path);

// Reads pid, tid, module, signal and the backtrace section from an open
// tombstone. False when it has no backtrace section.
bool parse_tombstone_text(oxd_report_record* record, FILE* tombstone);

// Record of a native exception reported by other means.
void preset_info(oxd_report_record* record, int pid, int tid);

#endif  // OXU_CRASH_INTAKE_H_
