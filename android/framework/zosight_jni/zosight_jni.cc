// The native of com/quor/zosight/ZoSight and the library's entry.
#include <nativehelper/jni.h>

#include <string>

#include "zosight_event_library.h"
#include "zosight_log.h"

namespace zosight {
namespace {

constexpr char kClassName[] = "com/quor/zosight/ZoSight";

// Releases the payload's UTF-8 on every path out of the native.
class Utf8Chars {
 public:
  Utf8Chars(JNIEnv* env, jstring text)
      : env_(env), text_(text), chars_(text ? env->GetStringUTFChars(text, nullptr) : nullptr) {}
  ~Utf8Chars() {
    if (chars_ != nullptr) env_->ReleaseStringUTFChars(text_, chars_);
  }
  Utf8Chars(const Utf8Chars&) = delete;
  Utf8Chars& operator=(const Utf8Chars&) = delete;
  const char* get() const { return chars_; }

 private:
  JNIEnv* env_;
  jstring text_;
  const char* chars_;
};

jboolean NativeSendEvent(JNIEnv* env, jobject, jint id, jstring payload) {
  const Utf8Chars chars(env, payload);
  // A null payload, or one the VM could not convert, never reaches the
  // event library.
  if (chars.get() == nullptr) {
    ZS_LOGE("ZoSight: nativeSendEvent fail. no payload");
    return JNI_FALSE;
  }
  ZS_LOGD("ZoSight: Java_com_quor_zosight_ZoSight_nativeSendEvent enter called. '%s'",
          chars.get());
  const EventLibrary& library = event_library();
  if (library.handle == nullptr) {
    ZS_LOGE("ZoSight: nativeSendEvent fail. !handle, because dlopen fail");
    return JNI_FALSE;
  }
  if (library.send_event == nullptr) {
    ZS_LOGE("ZoSight: nativeSendEvent fail. !send_event, because dlsym fail");
    return JNI_FALSE;
  }
  std::string text(chars.get());
  if (library.send_event(id, text) < 0) {
    ZS_LOGE("ZoSight: nativeSendEvent fail. '%s'", chars.get());
    return JNI_FALSE;
  }
  return JNI_TRUE;
}

const JNINativeMethod kMethods[] = {
    {"nativeSendEvent", "(ILjava/lang/String;)Z", reinterpret_cast<void*>(NativeSendEvent)},
};

}  // namespace
}  // namespace zosight

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK) {
    ZS_LOGE("ZoSight: GetEnv failed");
    return -1;
  }
  jclass clazz = env->FindClass(zosight::kClassName);
  if (clazz == nullptr ||
      env->RegisterNatives(clazz, zosight::kMethods,
                           sizeof(zosight::kMethods) / sizeof(zosight::kMethods[0])) < 0) {
    ZS_LOGE("ZoSight: RegisterNatives failed for '%s'", zosight::kClassName);
    return -1;
  }
  // Without the event library the class still loads; every event then fails.
  zosight::OpenEventLibrary();
  return JNI_VERSION_1_4;
}
