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

#define ZTA_LOADER_ERR(fmt, ...)                                                        \
  qv_pf_log_msg(ZTA_LOG_ERROR, "[%s:%d/%s]<err>%s" fmt, __FILE__, __LINE__, __func__, "", \
                ##__VA_ARGS__)
