// The security manager's error line: module, line, function, then the text.
#ifndef QV_SEC_LOG_H
#define QV_SEC_LOG_H

#include "qv_pf_log.h"

#define SEC_LOG_ERR(module, fmt, ...)                                                        \
  qv_pf_log_msg(5, "[%s:%d/%s]<err>%s" fmt, module, __LINE__, __func__, "", ##__VA_ARGS__)
#define SEC_LOG_INFO(level, fmt, ...) qv_pf_log_msg(level, fmt, ##__VA_ARGS__)

#endif
