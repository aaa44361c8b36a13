// Log lines of libtaskvm: errors at level 5 with the source position prefix.
#pragma once

#include <qv_pf_log.h>

#define TVM_ERR(fmt, ...) \
  qv_pf_log_msg(5, "[%s:%d/%s]<err>%s" fmt, __FILE_NAME__, __LINE__, __func__, "", ##__VA_ARGS__)
#define TVM_LOG(level, fmt, ...) qv_pf_log_msg(level, fmt, ##__VA_ARGS__)
// For helpers that report on behalf of the exported function named fn.
#define TVM_ERR_IN(fn, fmt, ...) \
  qv_pf_log_msg(5, "[%s:%d/%s]<err>%s" fmt, __FILE_NAME__, __LINE__, fn, "", ##__VA_ARGS__)
