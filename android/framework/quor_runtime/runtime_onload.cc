// Entry of the library when the framework loads it. The four features share
// nothing else.
#include <log/log.h>
#include <nativehelper/jni.h>

#include "runtime_registration.h"

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "GetEnv failed!");
    return -1;
  }
  quor_runtime::RegisterMessageMonitor(env);
  quor_runtime::RegisterAssetManager(env);
  quor_runtime::RegisterMemReclaimer(env);
  quor_runtime::RegisterRapidSchedManager(env);
  return JNI_VERSION_1_4;
}
