// Framework-wide state and the error lines of the framework's files.
#pragma once

#include "drel_api.h"
#include "qv_pf_log.h"

// Error lines name the source file the way the driver's developers know it.
#define DREL_ERR_AT(file, fn, fmt, ...) \
  qv_pf_log_msg(5, "[%s:%d/%s]<err>%s" fmt, file, __LINE__, fn, "", ##__VA_ARGS__)

// The control buffer and the session of the command being run.
extern drel_ctrl_state drel_ctrl;
