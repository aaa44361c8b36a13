// Private helpers of the support library.
#ifndef LIBOXD_SRC_LIBOXD_PRIV_H_
#define LIBOXD_SRC_LIBOXD_PRIV_H_

#include <android/log.h>

#include <string>

namespace liboxd {

// A system property, or fallback when it is unset or empty.
std::string Property(const char* key, const char* fallback);

// Where a write to path really goes. Kernel nodes (paths under /proc and
// /sys) cannot be written on this machine: they are redirected under the
// folder named by OXD_NODE_ROOT, and refused (empty result) when it is unset.
// Other paths are returned unchanged.
std::string WritablePath(const char* path);

}  // namespace liboxd

#define LIBOXD_TAG "liboxd"
#define LIBOXD_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, LIBOXD_TAG, __VA_ARGS__)

#endif  // LIBOXD_SRC_LIBOXD_PRIV_H_
