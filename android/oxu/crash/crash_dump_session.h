// The crash dumper's session: package, dump path, acknowledgement, and the
// core forwarder's socket when a kernel core dump is wanted.
#ifndef OXU_CRASH_DUMP_SESSION_H_
#define OXU_CRASH_DUMP_SESSION_H_

#include "report_record.h"

// 0 when the package text was written, -1 otherwise.
int oxd_crash_dump_session(oxd_report_record* record, int connection);
// Bytes of the crash dumper's reply (at most 32), 0 on time-out, -1 on error.
int read_resp(int connection, char buffer[32]);
// 0 kernel core dump only, 1 mini dump, 2 native core dump.
int oxd_mini_dump();
// Listening abstract socket "com.qrn.oxu.core_forwarder.<pid>", or -1 (also
// when another process already holds that name).
int coredump_socket_create(int pid);
// Serves the forwarder of record's crash on listening (taken over): only a
// peer the intake would accept as the forwarder is answered. Without one
// within 30 s, or 3 s after the crashed process is gone, or at once when no
// forwarder program is installed, the kernel and Android logs go into the
// package instead.
void coredump_socket_receive(oxd_report_record* record, int listening);
void save_files_extra(oxd_report_record* record, const char* suffix);
// Whether the reply is "start dumping", with or without one terminator.
bool oxd_is_start_dumping(const char* reply, int length);

#endif  // OXU_CRASH_DUMP_SESSION_H_
