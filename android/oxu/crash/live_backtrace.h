// Live backtraces of a crashed process's threads (taken from outside with
// libbacktrace) and the package's detail file built from them.
#ifndef OXU_LIVE_BACKTRACE_H_
#define OXU_LIVE_BACKTRACE_H_

#include <cstdio>

#include <backtrace/Backtrace.h>

#include "report_record.h"
#include "tombstone_log.h"

// Writes the package file "_exp_detail.txt": registers and live backtrace
// of every thread of record->pid.
void generate_detail_file(oxd_report_record* record);

// The crashed thread's live backtrace into record->backtrace.
void bt_ne_thread_without_attach(oxd_report_record* record);

// Live backtrace of tid to fd (-1: to the crash log only); 0 when frames
// were written, -1 otherwise.
int report_bt_without_attach(int fd, int pid, int tid, oxd_report_record* record);

// The process's name when it is one that must not be attached to, else null
// (the returned text lives until the next call).
const char* check_noattached(int pid);

void dump_backtrace_to_log(Backtrace* backtrace, log_t* log, const char* prefix,
                           oxd_report_record* record);

// Writes the driver's registers of tid to out.
void i_dump_process_registers(int tid, FILE* out);

#endif  // OXU_LIVE_BACKTRACE_H_
