// The slog monitor: when the kernel offers slog trace events, a helper
// process of the daemon streams them into "/data/oxu_exp/slog" and its backup, echoes
// them to the log and to the current file of the mobile-log folder, and
// marks each new exception with a time stamp. Command 23 hands both files
// to the vendor side.
#ifndef OXU_SLOG_MONITOR_H_
#define OXU_SLOG_MONITOR_H_

#include <sys/types.h>

#include <cstddef>

inline constexpr char kSlogFile[] = "/data/oxu_exp/slog";
inline constexpr char kSlogBackupFile[] = "/data/oxu_exp/slog_bak";
inline constexpr off_t kSlogBackupLimit = 1048576;

// The helper's body: makes the temporary exception folder, then runs the monitor
// until the trace pipe hangs up or a file fails.
void* create_data_oxu_exp(void*);

// The current time text and a newline; 0 and nothing written when the time
// is not known.
ssize_t write_timestamp_to_file(int fd);
// Empties fd; success asks for a time stamp before the next chunk.
int ftruncate_slog(int fd);
// 1 when the last history line is a kind that keeps the slog (WTF,
// systemapi, ANR, ManualDump) or the history cannot be read.
int skip_exceptions();
// Appends a chunk to the mobile-log folder's current file.
void write_slog_to_roamtrail(const char* text, size_t length);
// Command 23: with value 1, hands both files to the vendor side.
void copy_slog(int value);

#endif  // OXU_SLOG_MONITOR_H_
