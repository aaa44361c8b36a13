// The loader's log lines: qv_pf_log_msg with the error prefix for errors.
#pragma once

#include "qv_pf_log.h"

enum : unsigned {
  // Per-call and per-start chatter: printed only at a debug threshold (0 or 1).
  ZTA_LOG_DEBUG = 1,
  ZTA_LOG_INFO = 2,
  ZTA_LOG_DETAIL = 3,
  ZTA_LOG_WARN = 4,
  ZTA_LOG_ERROR = 5,
};

// An error line with its file, line and function.
#define ZTA_LOADER_ERR_AT(level, fmt, ...)                                                \
  qv_pf_log_msg(level, "[%s:%d/%s]<err>%s" fmt, __FILE__, __LINE__, __func__, "", ##__VA_ARGS__)
#define ZTA_LOADER_ERR(fmt, ...) ZTA_LOADER_ERR_AT(ZTA_LOG_ERROR, fmt, ##__VA_ARGS__)
// A step of a failed open or start, which its caller reports as one error
// line: shown only at a debug threshold, so that a storm of failing opens
// costs one line each.
#define ZTA_LOADER_STEP_ERR(fmt, ...) ZTA_LOADER_ERR_AT(ZTA_LOG_DEBUG, fmt, ##__VA_ARGS__)
