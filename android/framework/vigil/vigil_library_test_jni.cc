// Natives of com.quor.server.stability.VigilLibraryTestManager.
#define LOG_TAG "QUORVigil LibraryTest"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include <android-base/properties.h>
#include <log/log.h>
#include <nativehelper/jni.h>

#include "vigil_memory_manager_jni.h"
#include "vigil_result_classes.h"

namespace vigil {
namespace {

// The property and the limit are independent steps: a property that cannot be set is logged and
// the limit is still raised. No failure reaches Java. The limit applies to the whole process and
// is inherited by children it starts later.
void com_quor_server_stability_VigilLibraryTestManager_enableCoreDump(JNIEnv*, jobject) {
  const char* property = android::base::GetBoolProperty("persist.sys.device_config_gki", false)
                             ? "sys.quor.gki_ndcd"
                             : "sys.quor.ndcd";
  if (!android::base::SetProperty(property, "on")) ALOGE("Failed to set %s", property);
  rlimit limit{};
  if (getrlimit(RLIMIT_CORE, &limit) != 0) {
    ALOGE("Failed to read the core size limit: %s", strerror(errno));
    return;
  }
  // An unprivileged process cannot pass its hard limit: where that is finite,
  // the largest core it allows is the best there is.
  if (limit.rlim_max != RLIM_INFINITY) {
    ALOGW("Core size limited to %llu bytes: the hard limit refuses unlimited",
          static_cast<unsigned long long>(limit.rlim_max));
  }
  // Raising the soft limit as far as the hard one needs no privilege. A hard limit of 1048576
  // gives a soft limit of 1048576, an infinite one gives unlimited.
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_CORE, &limit) != 0) {
    ALOGE("Failed to raise the core size limit: %s", strerror(errno));
  }
}

const JNINativeMethod kMethods[] = {
    {"enableCoreDump", "()V",
     reinterpret_cast<void*>(com_quor_server_stability_VigilLibraryTestManager_enableCoreDump)},
};

}  // namespace

// The count comes from the table itself, so a new entry in kMethods is registered without a change
// here.
int register_com_quor_server_stability_VigilLibraryTestManager(JNIEnv* env) {
  return RegisterNativeMethods(env, "com/quor/server/stability/VigilLibraryTestManager",
                               kMethods, static_cast<int>(std::size(kMethods)));
}

}  // namespace vigil
