// nativeQueryFeatureSetting: the ISP's tuning settings for one capture
// feature, as a Java FeatureSetting (frame count and tuning indices).
#define LOG_TAG "IspInterface_JNI"

#include <inttypes.h>
#include <string.h>

#include <log/log.h>

#include "isp_class_info.h"
#include "isp_metadata_tags.h"
#include "isp_native_context.h"

using namespace android;

namespace {

// Element size of each setting type: byte, int32, int64, float.
constexpr size_t kElementSize[] = {1, 4, 8, 4};

}  // namespace

// Copies the request out of the Java parameter, asks the HAL for matching settings and keeps only
// the tuning indices among them. A null parameter, a missing native context or a failed array
// allocation returns null. A failing HAL query does not: the caller still gets an object, with an
// empty index array and whatever frameCount holds, 0 if the HAL left it untouched.
extern "C" JNIEXPORT jobject JNICALL
Java_com_tolvek_camera_isp_IspInterface_nativeQueryFeatureSetting(JNIEnv* env, jobject thiz,
                                                                  jobject parameter) {
  if (parameter == nullptr) {
    ALOGE("nativeQueryFeatureSetting: null parameter");
    return nullptr;
  }
  const auto& info = gQueryFeatureSettingParameterClassInfo;
  const jint cameraId = env->GetIntField(parameter, info.activeCameraId);
  const jint featureType = env->GetIntField(parameter, info.featureType);
  const jint iso = env->GetIntField(parameter, info.iso);
  const jlong exposureTime = env->GetLongField(parameter, info.exposureTime);
  // The field id may be null; the flag then reads as false, and GetBooleanField is not called with
  // an invalid id.
  const bool isQuickShot =
      info.isQuickShot != nullptr && env->GetBooleanField(parameter, info.isQuickShot);
  ALOGD("nativeQueryFeatureSetting: cameraId: %d, featureType: %d, iso: %d, exposureTime: %" PRId64
        ", isQuickShot %d",
        cameraId, featureType, iso, static_cast<int64_t>(exposureTime), isQuickShot);
  sp<IspInterfaceContext> context = IspInterface_getNativeContext(env, thiz);
  if (context == nullptr) {
    ALOGE("nativeQueryFeatureSetting: null context");
    return nullptr;
  }
  const int hint = mapToHalTuningHint(featureType);
  int frameCount = 0;
  std::vector<isphal::FeatureSetting> settings;
  const int status = context->hal()->queryFeatureSetting(cameraId, iso, exposureTime, hint,
                                                         frameCount, isQuickShot, settings);
  std::vector<jlong> tuningIndices;
  if (status == 0) {
    for (size_t i = 0; i < settings.size(); ++i) {
      const isphal::FeatureSetting& s = settings[i];
      ALOGD("settings[%zu]: name=%s, tag=%u, frameNo=%u, type=%d", i, s.name.c_str(), s.tag,
            s.frameNumber, s.type);
      // The type indexes kElementSize, so the range check must come first. Only the first element
      // is logged: type 2 with 24 bytes of data prints 8.
      if (s.type >= 0 && s.type <= 3) {
        const size_t shown = std::min(kElementSize[s.type], s.data.size());
        for (size_t b = 0; b < shown; ++b) {
          ALOGD("%s[%zu]=%d", s.name.c_str(), b, s.data[b]);
        }
      }
      if (s.tag == kTagTuningIndex) {
        // The loop below reads eight bytes, so shorter data is dropped and the array can hold
        // fewer entries than there were tagged settings.
        if (s.data.size() < sizeof(uint64_t)) {
          ALOGW("settings[%zu]: tuning index of %zu bytes skipped", i, s.data.size());
          continue;
        }
        uint64_t index = 0;
        // Assembles the value least significant byte first: bytes 1, 2 and six zeros give 1 + 2 *
        // 256 = 513. Widening before the shift matters, since shifts reach 56 bits.
        for (size_t b = 0; b < sizeof(uint64_t); ++b) index |= uint64_t{s.data[b]} << (8 * b);
        tuningIndices.push_back(static_cast<jlong>(index));
      }
    }
  }
  ALOGD("nativeQueryFeatureSetting: frameCount=%d, tuningIndexNum=%zu", frameCount,
        tuningIndices.size());
  // With no indices this is a zero-length array, so the constructor gets null in no case.
  jlongArray array = env->NewLongArray(static_cast<jsize>(tuningIndices.size()));
  // The failed allocation leaves an OutOfMemoryError pending, which Java sees once this returns.
  if (array == nullptr) {
    ALOGE("nativeQueryFeatureSetting: failed to allocate memory for tuning data");
    return nullptr;
  }
  if (!tuningIndices.empty()) {
    env->SetLongArrayRegion(array, 0, static_cast<jsize>(tuningIndices.size()),
                            tuningIndices.data());
  }
  jobject result = env->NewObject(gFeatureSettingClassInfo.clazz,
                                  gFeatureSettingClassInfo.constructor, frameCount, array);
  env->DeleteLocalRef(array);
  return result;
}
