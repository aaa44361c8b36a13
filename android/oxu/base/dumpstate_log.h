// Log lines of the command runner and the archive writer: tag
// "OXU_DUMPSTATE", behind the same log gate as the daemon's own lines.
#ifndef OXU_DUMPSTATE_LOG_H_
#define OXU_DUMPSTATE_LOG_H_

#include "oxd_log.h"

#define DS_LOG(prio, ...) OXD_LOG_TAGGED("OXU_DUMPSTATE", prio, __VA_ARGS__)

#define DS_LOGE(...) DS_LOG(ANDROID_LOG_ERROR, __VA_ARGS__)
#define DS_LOGW(...) DS_LOG(ANDROID_LOG_WARN, __VA_ARGS__)
#define DS_LOGI(...) DS_LOG(ANDROID_LOG_INFO, __VA_ARGS__)
#define DS_LOGD(...) DS_LOG(ANDROID_LOG_DEBUG, __VA_ARGS__)

#endif  // OXU_DUMPSTATE_LOG_H_
