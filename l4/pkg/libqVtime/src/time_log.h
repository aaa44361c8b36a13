// The error line of the time client: "[module:line/function]<err>" and the
// message, at level 5.
#pragma once

#include <qv_pf_log.h>

#define QV_TIME_ERR(fmt, ...) \
  qv_pf_log_msg(5, "[%s:%d/%s]<err>%s" fmt, "qv_time", __LINE__, __func__, "", ##__VA_ARGS__)
