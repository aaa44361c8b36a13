// Entry of the library when the stability service loads it.
#include <log/log.h>
#include <nativehelper/jni.h>

#include "vigil_memory_manager_jni.h"

// Both registrations must succeed: a return of -1 is no valid JNI version, so the JVM refuses the
// library and loading it throws UnsatisfiedLinkError. VigilMemoryManager goes first, and its
// registration also fills the class cache.
extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "GetEnv failed!");
    return -1;
  }
  if (vigil::register_com_quor_server_stability_VigilMemoryManager(env) < 0) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr,
                        "register_com_quor_server_stability_VigilMemoryManager failed!");
    return -1;
  }
  if (vigil::register_com_quor_server_stability_VigilLibraryTestManager(env) < 0) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr,
                        "register_com_quor_server_stability_VigilLibraryTestManager failed!");
    return -1;
  }
  // The version the natives need, the same one asked of GetEnv.
  return JNI_VERSION_1_6;
}
