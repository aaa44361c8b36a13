// Natives of com.quor.server.stability.VigilLibraryTestManager.
#define LOG_TAG "QUORVigil LibraryTest"

#include <sys/resource.h>

#include <iterator>

#include <android-base/properties.h>
#include <log/log.h>
#include <nativehelper/jni.h>

#include "vigil_memory_manager_jni.h"
#include "vigil_result_classes.h"

namespace vigil {
namespace {

void com_quor_server_stability_VigilLibraryTestManager_enableCoreDump(JNIEnv*, jobject) {
  const char* property = android::base::GetBoolProperty("persist.sys.device_config_gki", false)
                             ? "sys.quor.gki_ndcd"
                             : "sys.quor.ndcd";
  if (!android::base::SetProperty(property, "on")) ALOGE("Failed to set %s", property);
  rlimit limit{};
  if (getrlimit(RLIMIT_CORE, &limit) == 0) {
    limit.rlim_cur = RLIM_INFINITY;
    setrlimit(RLIMIT_CORE, &limit);
  }
}

const JNINativeMethod kMethods[] = {
    {"enableCoreDump", "()V",
     reinterpret_cast<void*>(com_quor_server_stability_VigilLibraryTestManager_enableCoreDump)},
};

}  // namespace

int register_com_quor_server_stability_VigilLibraryTestManager(JNIEnv* env) {
  return RegisterNativeMethods(env, "com/quor/server/stability/VigilLibraryTestManager",
                               kMethods, static_cast<int>(std::size(kMethods)));
}

}  // namespace vigil
