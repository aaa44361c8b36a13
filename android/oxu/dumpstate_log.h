// Log lines of the command runner and the archive writer: tag
// "OXU_DUMPSTATE", behind the same log gate as the daemon's own lines.
#ifndef OXU_DUMPSTATE_LOG_H_
#define OXU_DUMPSTATE_LOG_H_

#include "oxd_log.h"

#define DS_LOG(prio, ...)                                                          \
  do {                                                                             \
    if (oxd_log_enabled()) __android_log_print((prio), "OXU_DUMPSTATE", __VA_ARGS__); \
  } while (0)

#define DS_LOGE(...) DS_LOG(ANDROID_LOG_ERROR, __VA_ARGS__)
#define DS_LOGW(...) DS_LOG(ANDROID_LOG_WARN, __VA_ARGS__)
#define DS_LOGI(...) DS_LOG(ANDROID_LOG_INFO, __VA_ARGS__)
#define DS_LOGD(...) DS_LOG(ANDROID_LOG_DEBUG, __VA_ARGS__)

#endif  // OXU_DUMPSTATE_LOG_H_
