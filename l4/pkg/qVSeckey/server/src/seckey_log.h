// The key server's one log call: log_msg with the caller's file, line and
// function. Keys, the root secret and the key page are never passed here.
#pragma once

#include <trlog.h>

namespace seckey {

constexpr char const *base_name(char const *path) {
  char const *base = path;
  for (char const *p = path; *p; ++p)
    if (*p == '/') base = p + 1;
  return base;
}

}  // namespace seckey

#define SECKEY_LOG(level, fmt, ...) log_msg(2, (level), fmt, ##__VA_ARGS__)
#define SECKEY_ERR(fmt, ...)                                                                    \
  log_msg(2, 5, "[%s:%d/%s] <err> %s" fmt, ::seckey::base_name(__FILE__), __LINE__, __func__, \
          "", ##__VA_ARGS__)
