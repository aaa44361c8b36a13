// Entry points of the daemon's package, core-dump, pre-dump, slog, vendor
// service and policy code that the servers call. Those parts are not in this
// build: each entry point here logs that it is missing and returns the
// failure (or the neutral answer) its callers handle.
#ifndef OXU_PENDING_PARTS_H_
#define OXU_PENDING_PARTS_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "client_data_protocol.h"
#include "command_runner.h"
#include "oxd_cmd_record.h"
#include "package_completion.h"
#include "package_display.h"
#include "package_main_text.h"
#include "package_open.h"
#include "package_slot.h"
#include "pre_dump.h"
#include "process_policy.h"
#include "report_filter.h"
#include "report_record.h"
#include "vendor_service.h"

// ---- Package completion.
// Name of a report kind: 11 FATAL, 12 Exception, 13 Warning, 14 DB dump.
const char* get_msg_exp_name(uint32_t kind);

// ---- Pre-dumps, slog and vendor copies.
void copy_slog(int arg);
void* create_data_oxu_exp(void*);

#endif  // OXU_PENDING_PARTS_H_
