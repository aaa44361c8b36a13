// Native of android/os/NativeQuorMemReclaimer: memory compaction of a
// process.
#include <nativehelper/JNIHelp.h>

#include "memory_compaction.h"
#include "runtime_registration.h"

namespace quor_runtime {
namespace {

void android_os_NativeQuorMemReclaimer_compactProcess(JNIEnv*, jobject, jint pid, jint flags) {
  CompactProcess("/proc", pid, flags);
}

const JNINativeMethod kMethods[] = {
    {"compactProcess", "(II)V",
     reinterpret_cast<void*>(android_os_NativeQuorMemReclaimer_compactProcess)},
};

}  // namespace

// Strict registration: a missing class or method ends the process.
int RegisterMemReclaimer(JNIEnv* env) {
  return jniRegisterNativeMethods(env, "android/os/NativeQuorMemReclaimer", kMethods,
                                  sizeof(kMethods) / sizeof(kMethods[0]));
}

}  // namespace quor_runtime
