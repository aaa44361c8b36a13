// Whether an exception is dumped at all, and whether a core dump goes with
// it. Shows the collecting text on the display as a side effect.
#ifndef OXU_REPORT_FILTER_H_
#define OXU_REPORT_FILTER_H_

#include "oxd_cmd_record.h"

// 1 = dump the exception described by the report's first record
// (cmd = report kind 11-14, arg = class), 0 = skip it.
int oxd_report_filter(const oxd_cmd_record* descriptor);
// 1 when a user-space core dump is wanted for this exception.
int oxd_report_filter_dump_enabled(const oxd_cmd_record* descriptor);
// 1 when the kernel-side direct core dump applies.
int oxd_direct_is_dump_coredump();
// Pushes "persist.vendor.qrn.oxu.dal" to the driver's red-screen request.
void get_force_red_screen_status();
// The exception name of a report: severity index kind - 11 for kinds 11-13,
// 3 for every other kind, and the class.
const char* get_msg_exp_name(const oxd_cmd_record* descriptor);

#endif  // OXU_REPORT_FILTER_H_
