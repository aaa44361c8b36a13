// Natives of android/os/NativeRapidSchedManager: the scheduler-boost device.
// What its commands mean is the driver's business; only the calls are fixed.
#include <fcntl.h>
#include <unistd.h>

#include <log/log.h>
#include <nativehelper/JNIHelp.h>
#include <nativehelper/scoped_utf_chars.h>

#include "boost_device.h"
#include "runtime_registration.h"

namespace quor_runtime {
namespace {

jint nativeOpenDevice(JNIEnv* env, jobject, jstring path) {
  ScopedUtfChars chars(env, path);
  if (chars.c_str() == nullptr) return -1;  // null path: the VM raised already
  const int fd = open(chars.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    __android_log_print(ANDROID_LOG_ERROR, "NativeRapidSchedManagerJni", "open %s failed!\n",
                        chars.c_str());
  }
  return fd;
}

void nativeCloseDevice(JNIEnv*, jobject, jint fd) {
  if (fd >= 0) close(fd);
}

void nativeIoctlDevice(JNIEnv*, jobject, jint fd, jint cmd) { IoctlBoostDevice(fd, cmd); }

void nativeTaskBoost(JNIEnv*, jobject, jint fd, jint a, jint b) { BoostTask(fd, a, b); }

const JNINativeMethod kMethods[] = {
    {"nativeOpenDevice", "(Ljava/lang/String;)I", reinterpret_cast<void*>(nativeOpenDevice)},
    {"nativeCloseDevice", "(I)V", reinterpret_cast<void*>(nativeCloseDevice)},
    {"nativeIoctlDevice", "(II)V", reinterpret_cast<void*>(nativeIoctlDevice)},
    {"nativeTaskBoost", "(III)V", reinterpret_cast<void*>(nativeTaskBoost)},
};

}  // namespace

// Strict registration: a missing class or method ends the process.
int RegisterRapidSchedManager(JNIEnv* env) {
  return jniRegisterNativeMethods(env, "android/os/NativeRapidSchedManager", kMethods,
                                  sizeof(kMethods) / sizeof(kMethods[0]));
}

}  // namespace quor_runtime
