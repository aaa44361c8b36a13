// Log lines of the file client: errors as "[module:line/function]<err>",
// progress at level 1 (per call: printed only at a debug threshold).
#pragma once

#include <qv_pf_log.h>

#define VFS_ERR(fmt, ...) \
  qv_pf_log_msg(5, "[%s:%d/%s]<err>%s" fmt, "orlo_vfs", __LINE__, __func__, "", ##__VA_ARGS__)
#define VFS_WARN(fmt, ...) qv_pf_log_msg(4, fmt, ##__VA_ARGS__)
#define VFS_INFO(fmt, ...) qv_pf_log_msg(1, fmt, ##__VA_ARGS__)
