// The core forwarder's session: a native crash whose core the kernel hands
// to the forwarder. The daemon answers where (or whether) the core goes,
// builds the backtrace from the driver's copy of the crashed thread, writes
// the package and acknowledges the forwarder when it has finished.
#ifndef OXU_NE_CORE_SESSION_H_
#define OXU_NE_CORE_SESSION_H_

#include "core_dump_answer.h"
#include "report_record.h"

// 1 when the session ran to its end (also for init), 0 when the crash was
// skipped or the session failed.
int oxd_ne_core_session(oxd_report_record* record, int connection);

// 1 when the crash is not reported.
int need_skip(oxd_report_record* record);

// 1 when the 132-byte answer was written.
int notify_core_forwarder(int connection, const oxd_core_dump_answer& answer);

// Waits (at most 480 s) for the forwarder's completion message; only logs.
void oxd_wait_core_finish(int connection);

#endif  // OXU_NE_CORE_SESSION_H_
