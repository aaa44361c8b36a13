// Native of android/content/res/AssetManagerImpl: idmaps of the static
// overlays that target the extended framework resources.
#define LOG_TAG "asset"

#include <jni_text/safe_string.h>
#include <log/log.h>
#include <nativehelper/jni.h>

#include "runtime_registration.h"
#include "static_overlay_idmaps.h"

namespace quor_runtime {
namespace {

// Gives Java the idmap paths of the static overlays as a string array. Registration must run
// first: it caches the String class that the native method needs to build its array, then binds
// the method to its Java class. A missing String class aborts the process, while a failed binding
// is logged and returned as -1.
constexpr char kClassName[] = "android/content/res/AssetManagerImpl";
constexpr char kTag[] = "asset";

// A global reference, since the local one from FindClass would not outlive the registration call.
jclass g_string_class = nullptr;

jobjectArray NativeCreateIdmapsForStaticOverlaysTargetingQuor(JNIEnv* env, jclass) {
  const std::optional<std::vector<std::string>> paths = CreateStaticOverlayIdmaps();
  // No result gives Java null, which differs from the empty array of a run that found no overlays.
  if (!paths) return nullptr;
  jobjectArray array =
      env->NewObjectArray(static_cast<jsize>(paths->size()), g_string_class, nullptr);
  if (array == nullptr) return nullptr;
  for (size_t i = 0; i < paths->size(); ++i) {
    // idmap2's output is outside text: never malformed UTF-8 for the VM.
    jstring path = qv_jni::NewSafeString(env, (*paths)[i]);
    if (env->ExceptionCheck()) return nullptr;
    env->SetObjectArrayElement(array, static_cast<jsize>(i), path);
    // Freed on each pass, so the number of paths does not fill the local reference table.
    env->DeleteLocalRef(path);
  }
  return array;
}

const JNINativeMethod kMethods[] = {
    {"nativeCreateIdmapsForStaticOverlaysTargetingQuor", "()[Ljava/lang/String;",
     reinterpret_cast<void*>(NativeCreateIdmapsForStaticOverlaysTargetingQuor)},
};

}  // namespace

int RegisterAssetManager(JNIEnv* env) {
  jclass string_class = env->FindClass("java/lang/String");
  LOG_ALWAYS_FATAL_IF(string_class == nullptr, "Unable to find class %s", "java/lang/String");
  g_string_class = static_cast<jclass>(env->NewGlobalRef(string_class));
  LOG_ALWAYS_FATAL_IF(g_string_class == nullptr, "Unable to create global reference.");
  env->DeleteLocalRef(string_class);

  jclass clazz = env->FindClass(kClassName);
  if (clazz == nullptr ||
      env->RegisterNatives(clazz, kMethods, sizeof(kMethods) / sizeof(kMethods[0])) < 0) {
    // The pending exception is cleared because the failure is reported by the return value, and
    // further JNI calls need a clean state.
    if (env->ExceptionCheck()) env->ExceptionClear();
    __android_log_print(ANDROID_LOG_ERROR, kTag, "RegisterNatives failed for '%s'", kClassName);
    return -1;
  }
  env->DeleteLocalRef(clazz);
  return 0;
}

}  // namespace quor_runtime
