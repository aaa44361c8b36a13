// The daemon's own tombstone of a crashed process stopped in the kernel's
// core-dump path: one of ten rotating files under /data/tombstones.
#ifndef OXU_TOMBSTONE_H_
#define OXU_TOMBSTONE_H_

#include <string>

#include <android-base/unique_fd.h>
#include <backtrace/BacktraceMap.h>

#include "report_record.h"
#include "tombstone_log.h"

inline constexpr char kTombstoneFolder[] = "/data/tombstones";
inline constexpr int kTombstoneSlots = 10;
inline constexpr size_t kMaxSiblingThreads = 256;

// 1 when a tombstone was written (its path in record->detail), 0 otherwise.
int oxu_engrave_tombstone(oxd_report_record* record);

// Opens the tombstone file to write in folder: the first free slot, else the
// oldest (lowest number on a tie). Sets *path; invalid fd on failure.
android::base::unique_fd oxu_open_tombstone_slot(const std::string& folder, std::string* path);

void oxu_dump_thread_info(log_t* log, int pid, int tid);
void oxu_dump_sibling_thread_report(log_t* log, int pid, int crashed_tid, BacktraceMap* map,
                                    int memory);
// Appends the log buffer's lines of pid (the last tail entries, 0 = all).
void dump_log_file(log_t* log, int pid, const char* name, unsigned int tail);

// Writes the abort message line of pid (when there is one) and removes
// its file.
void oxu_dump_abort_message(log_t* log, int pid);

// Path of the abort message file of pid.
std::string oxu_abort_msg_path(int pid);

#endif  // OXU_TOMBSTONE_H_
