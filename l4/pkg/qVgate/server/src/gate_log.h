// The gate's one log call: log_msg with the caller's file, line and
// function on error lines. No key or key page content is ever passed here.
#pragma once

#include <trlog.h>

namespace gate {

constexpr char const *base_name(char const *path) {
  char const *base = path;
  for (char const *p = path; *p; ++p)
    if (*p == '/') base = p + 1;
  return base;
}

}  // namespace gate

#define GATE_LOG(level, fmt, ...) log_msg(2, (level), fmt, ##__VA_ARGS__)
#define GATE_ERR(fmt, ...)                                                                    \
  log_msg(2, 5, "[%s:%d/%s] <err> %s" fmt, ::gate::base_name(__FILE__), __LINE__, __func__, \
          "", ##__VA_ARGS__)
