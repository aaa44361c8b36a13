// Evidence captured while a problem is still going on: the hang pre-dump
// (SIGUSR1) and the log pre-dump (command 12, value 3), each in a helper
// process of its own leaving its files in a fixed folder; and the hand-over of the hang
// data to the vendor side (command 21).
#ifndef OXU_PRE_DUMP_H_
#define OXU_PRE_DUMP_H_

#include <string>

inline constexpr char kPreHangDir[] = "/data/oxu_exp/pre_hang";
inline constexpr char kSwtPreDumpDir[] = "/data/oxu_exp/swt_pre_dump_dir";

// Start the hang pre-dump helper into kPreHangDir.
void pre_dump_hang_info();
// Start the log pre-dump helper; its archive ends as
// "<kSwtPreDumpDir>/pre_dump.dbg".
void pre_dump_log_file();

// A helper that lost its folder is stopped without waiting for its end, so
// the loop serves on meanwhile. Its end (a child's, which ends the loop's
// wait) starts the pre-dump a request awaits: the loop calls this on every
// pass.
void pre_dump_after_stops();

// The helpers' bodies, callable directly (a test runs one to its end).
void thread_func_dump_hang_file(const std::string& folder);
void thread_func_dump_log_file(const std::string& folder);

// Opens path read-write, syncs it and closes it.
void syncfile(const std::string& path);

// Hands the hang data (the pre_hang tar and a tar of "/data/anr") to the
// vendor side; files stay where they are when the copy fails.
void copy_data_to_vendor();

#endif  // OXU_PRE_DUMP_H_
