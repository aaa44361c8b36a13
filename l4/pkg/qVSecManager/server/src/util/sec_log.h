// The security manager's error line: module, line, function, then the text.
#ifndef QV_SEC_LOG_H
#define QV_SEC_LOG_H

#include "qv_pf_log.h"

#define SEC_LOG_ERR_AT(level, module, fmt, ...) \
  qv_pf_log_msg(level, "[%s:%d/%s]<err>%s" fmt, module, __LINE__, __func__, "", ##__VA_ARGS__)
#define SEC_LOG_ERR(module, fmt, ...) SEC_LOG_ERR_AT(5, module, fmt, ##__VA_ARGS__)
// A refusal the asking task reports in its own error line: shown only at a
// debug threshold, so that a failed open costs one line, not one per layer.
#define SEC_LOG_STEP_ERR(module, fmt, ...) SEC_LOG_ERR_AT(1, module, fmt, ##__VA_ARGS__)
#define SEC_LOG_INFO(level, fmt, ...) qv_pf_log_msg(level, fmt, ##__VA_ARGS__)

#endif
