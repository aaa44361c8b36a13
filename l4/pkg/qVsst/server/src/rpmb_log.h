// The storage server's log lines.
#pragma once

#include <trlog.h>

// Sets the block size and wraps log_msg; fmt must be a string literal.
#define RPMB_BLOCK 256u
#define RPMB_LOG(level, fmt, ...) log_msg(2, level, fmt "\n", ##__VA_ARGS__)
#define RPMB_ERR(fmt, ...) \
  log_msg(2, 5, "[%s:%d/%s] <err> %s" fmt "\n", "qVsst", __LINE__, __func__, "", ##__VA_ARGS__)
