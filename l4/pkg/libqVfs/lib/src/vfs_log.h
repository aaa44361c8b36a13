// The log lines of libqVfs: errors at level 5 with the module, line and
// function; information at levels 2 and 3, warnings at 4.
#pragma once

#include <trlog.h>

#define VFS_LOG(level, fmt, ...) log_msg(2, level, fmt "\n", ##__VA_ARGS__)
#define VFS_ERR(module, fmt, ...) \
  log_msg(2, 5, "[%s:%d/%s] <err> %s" fmt "\n", module, __LINE__, __func__, "", ##__VA_ARGS__)
