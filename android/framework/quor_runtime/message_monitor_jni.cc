// Natives of android/os/perfdebug/MessageMonitorImpl: the calling thread's
// CPU time and scheduling-delay statistics.
#include <log/log.h>
#include <nativehelper/jni.h>

#include <ctime>

#include "runtime_registration.h"
#include "thread_delay.h"

namespace quor_runtime {
namespace {

constexpr char kClassName[] = "android/os/perfdebug/MessageMonitorImpl";

jlong android_os_MessageMonitor_getThreadCpuTime(JNIEnv*, jobject) {
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
  // Widened before multiplying, since a 32-bit tv_sec would overflow from 3 seconds on. The result
  // is whole milliseconds, rounded down: 2 s and 345678901 ns give 2345.
  return (static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec) / 1000000;
}

void android_os_MessageMonitor_getThreadDelay(JNIEnv* env, jobject, jlongArray out) {
  if (out == nullptr) return;
  const jsize n = env->GetArrayLength(out);
  if (n < 1) return;
  int64_t values[kDelayValues];
  // Reads into a local buffer first, so the Java array keeps its contents when no record can be
  // read.
  if (!ReadThreadDelay("/proc", values)) return;
  // A longer array than the record fills is left as it is.
  if (static_cast<size_t>(n) > kDelayValues) return;
  jlong copy[kDelayValues];
  for (size_t i = 0; i < kDelayValues; ++i) copy[i] = values[i];
  // Here n is between 1 and kDelayValues, so the copy stays inside both arrays. A Java array of
  // length 3 receives the first three values only.
  env->SetLongArrayRegion(out, 0, n, copy);
}

const JNINativeMethod kMethods[] = {
    {"nGetThreadCpuTime", "()J", reinterpret_cast<void*>(android_os_MessageMonitor_getThreadCpuTime)},
    {"nGetThreadDelay", "([J)V", reinterpret_cast<void*>(android_os_MessageMonitor_getThreadDelay)},
};

}  // namespace

int RegisterMessageMonitor(JNIEnv* env) {
  jclass clazz = env->FindClass(kClassName);
  if (clazz == nullptr ||
      env->RegisterNatives(clazz, kMethods, sizeof(kMethods) / sizeof(kMethods[0])) < 0) {
    // A failed lookup or registration leaves an exception pending. It is cleared because
    // JNI_OnLoad goes on to register the other classes with the same env.
    if (env->ExceptionCheck()) env->ExceptionClear();
    __android_log_print(ANDROID_LOG_ERROR, "MessageMonitor", "RegisterNatives failed for '%s'",
                        kClassName);
    return -1;
  }
  env->DeleteLocalRef(clazz);
  return 0;
}

}  // namespace quor_runtime
