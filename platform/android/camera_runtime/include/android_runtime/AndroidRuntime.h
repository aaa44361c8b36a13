// The Java runtime of the process as native code reaches it: the VM, and
// the calling thread's JNI environment (null when the thread is not
// attached). On this machine the VM is the one the java launcher created.
#pragma once

#include <jni.h>

namespace android {

class AndroidRuntime {
 public:
  static JavaVM* getJavaVM();
  static JNIEnv* getJNIEnv();
};

}  // namespace android
