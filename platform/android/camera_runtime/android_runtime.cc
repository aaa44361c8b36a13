/*
 * Connects native code to the Java VM already running in the process, and finds the native Surface
 * behind a Java object. getJNIEnv relies on the VM that getJavaVM caches. A separate mapping picks
 * the data space for a public image format.
 */
#include <android_runtime/AndroidRuntime.h>
#include <android_runtime/android_view_Surface.h>

#include <dlfcn.h>

#include <mutex>

namespace android {

// The lookup runs once and its result is kept, null included, so the first call has to come after
// the VM exists.
JavaVM* AndroidRuntime::getJavaVM() {
  // The launcher loaded the VM's library globally; ask it for its VM.
  static JavaVM* vm = [] {
    using GetCreated = jint (*)(JavaVM**, jsize, jsize*);
    auto getCreated = reinterpret_cast<GetCreated>(dlsym(RTLD_DEFAULT, "JNI_GetCreatedJavaVMs"));
    JavaVM* found = nullptr;
    jsize count = 0;
    if (getCreated == nullptr || getCreated(&found, 1, &count) != JNI_OK || count < 1) {
      return static_cast<JavaVM*>(nullptr);
    }
    return found;
  }();
  return vm;
}

JNIEnv* AndroidRuntime::getJNIEnv() {
  JavaVM* vm = getJavaVM();
  JNIEnv* env = nullptr;
  // GetEnv fails on a thread that is not attached; the thread is not attached here, and the caller
  // gets null.
  if (vm == nullptr || vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK) {
    return nullptr;
  }
  return env;
}

sp<Surface> android_view_Surface_getSurface(JNIEnv* env, jobject surfaceObj) {
  if (surfaceObj == nullptr) return nullptr;
  jclass surfaceClass = env->GetObjectClass(surfaceObj);
  jfieldID nativeObject = env->GetFieldID(surfaceClass, "mNativeObject", "J");
  env->DeleteLocalRef(surfaceClass);
  if (nativeObject == nullptr) {
    // A failed GetFieldID leaves a Java exception pending, which must be cleared before the caller
    // makes further ordinary JNI calls.
    env->ExceptionClear();
    return nullptr;
  }
  // Converting the address to sp takes an additional strong reference, so the result can outlive
  // the Java object's own.
  return reinterpret_cast<Surface*>(env->GetLongField(surfaceObj, nativeObject));
}

android_dataspace mapPublicFormatToHalDataspace(PublicFormat format) {
  switch (format) {
    case PublicFormat::JPEG:
      return HAL_DATASPACE_V0_JFIF;
    case PublicFormat::DEPTH_POINT_CLOUD:
    case PublicFormat::DEPTH16:
      return HAL_DATASPACE_DEPTH;
    case PublicFormat::RAW_SENSOR:
    case PublicFormat::RAW_PRIVATE:
    case PublicFormat::RAW10:
    case PublicFormat::RAW12:
      return HAL_DATASPACE_ARBITRARY;
    case PublicFormat::YUV_420_888:
    case PublicFormat::NV21:
    case PublicFormat::YV12:
      return HAL_DATASPACE_V0_JFIF;
    case PublicFormat::HEIC:
      return static_cast<android_dataspace>(HAL_DATASPACE_HEIF);
    case PublicFormat::DEPTH_JPEG:
      return static_cast<android_dataspace>(HAL_DATASPACE_DYNAMIC_DEPTH);
    // Formats not listed, such as RGBA_8888 and PRIVATE, end here.
    default:
      return HAL_DATASPACE_UNKNOWN;
  }
}

}  // namespace android
