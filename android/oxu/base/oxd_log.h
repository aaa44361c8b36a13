// The daemon's log lines: tag "OXU_OXD", written only when the support
// library's log gate is open (status 1 and route 1 or 2), each inside the
// fork gate (fork_gate.h).
#ifndef OXU_OXD_LOG_H_
#define OXU_OXD_LOG_H_

#include <android/log.h>

#include "liboxd.h"

// __android_log_print inside the fork gate.
void oxd_log_print(int prio, const char* tag, const char* format, ...)
    __attribute__((__format__(printf, 3, 4)));

inline bool oxd_log_enabled() {
  int route = oxu_log_route();
  return get_oxu_log_status() == 1 && (route == 1 || route == 2);
}

#define OXD_LOG_TAGGED(tag, prio, ...)                                \
  do {                                                                \
    if (oxd_log_enabled()) oxd_log_print((prio), (tag), __VA_ARGS__); \
  } while (0)

#define OXD_LOG(prio, ...) OXD_LOG_TAGGED("OXU_OXD", prio, __VA_ARGS__)

#define OXD_LOGE(...) OXD_LOG(ANDROID_LOG_ERROR, __VA_ARGS__)
#define OXD_LOGW(...) OXD_LOG(ANDROID_LOG_WARN, __VA_ARGS__)
#define OXD_LOGI(...) OXD_LOG(ANDROID_LOG_INFO, __VA_ARGS__)
#define OXD_LOGD(...) OXD_LOG(ANDROID_LOG_DEBUG, __VA_ARGS__)
#define OXD_LOGV(...) OXD_LOG(ANDROID_LOG_VERBOSE, __VA_ARGS__)

#endif  // OXU_OXD_LOG_H_
