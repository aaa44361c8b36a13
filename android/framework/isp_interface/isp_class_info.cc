// nativeClassInit: looks up every class, field and method the bridge uses,
// in a fixed order; a missing one ends the process (the Java side and this
// library do not match), except the two optional fields.
#define LOG_TAG "IspInterface_JNI"

#include "isp_class_info.h"

#include <mutex>

#include <log/log.h>

namespace android {

// Field and method IDs are plain handles, usable from any thread for as long as their class stays
// loaded. nativeClassInit fills these structs without a lock, so it has to finish before another
// native method or callback reads them; until then they are zero.
IspInterfaceClassInfo gIspInterfaceClassInfo;
SurfaceImageClassInfo gSurfaceImageClassInfo;
IspStreamClassInfo gIspStreamClassInfo;
// Holds the constants' values, not their field IDs, so using them later needs no JNI call.
ImageFormatValues gImageFormat;
IspBufferClassInfo gIspBufferClassInfo;
IspRequestClassInfo gIspRequestClassInfo;
CameraMetadataClassInfo gCameraMetadataClassInfo;
ArrayListClassInfo gArrayListClassInfo;
FeatureSettingClassInfo gFeatureSettingClassInfo;
QueryFeatureSettingParameterClassInfo gQueryFeatureSettingParameterClassInfo;

namespace {

// Guards gOrientationField alone, the one ID here that is looked up on demand and so may be wanted
// by two threads at once.
std::mutex gOrientationLock;
jfieldID gOrientationField = nullptr;

// Returns a local reference that the caller deletes. A missing class aborts in here, so callers
// use the result without a null check.
jclass FindClass(JNIEnv* env, const char* name) {
  jclass clazz = env->FindClass(name);
  LOG_ALWAYS_FATAL_IF(clazz == nullptr, "can't find %s", name);
  return clazz;
}

}  // namespace

// className is pasted into the log format, so it must be a string literal, while name is printed
// through %s. The macro expands to two statements and uses the caller's env, so it cannot be the
// body of an if without braces.
#define REQUIRED_FIELD(info, member, clazz, className, name, sig)        \
  info.member = env->GetFieldID(clazz, name, sig);                       \
  LOG_ALWAYS_FATAL_IF(info.member == nullptr, "can't find " className ".%s", name)

jfieldID IspRequestOrientationField(JNIEnv* env) {
  // Held across the whole lookup: of two first callers, one does the search and the other finds
  // the ID cached.
  std::lock_guard<std::mutex> lock(gOrientationLock);
  if (gOrientationField == nullptr) {
    ALOGD("processImage: HEIF orientation");
    jclass clazz = env->FindClass("com/tolvek/camera/isp/IspRequest");
    // The exception from FindClass stays pending for the caller. Nothing is cached, so the next
    // call searches again.
    if (clazz == nullptr) return nullptr;
    gOrientationField = env->GetFieldID(clazz, "orientation", "I");
    // DeleteLocalRef is among the few JNI calls allowed while an exception is pending, as one is
    // here when the class has no such field. The function then returns null, which the caller must
    // not use as an ID.
    env->DeleteLocalRef(clazz);
  }
  return gOrientationField;
}

}  // namespace android

using namespace android;

extern "C" JNIEXPORT void JNICALL Java_com_tolvek_camera_isp_IspInterface_nativeClassInit(
    JNIEnv* env, jclass) {
  ALOGD("nativeClassInit: E");
  jclass isp = FindClass(env, "com/tolvek/camera/isp/IspInterface");
  // A Java long is 64 bits wide and so can carry a native pointer. IspInterface_setNativeContext
  // stores the context's address in this field.
  gIspInterfaceClassInfo.nativeContext = env->GetFieldID(isp, "mNativeContext", "J");
  LOG_ALWAYS_FATAL_IF(gIspInterfaceClassInfo.nativeContext == nullptr,
                      "can't find com/tolvek/camera/isp/IspInterface.mNativeContext");
  // The signature fixes the argument order that serviceDied has to follow: first the object, then
  // the int event code.
  gIspInterfaceClassInfo.postEventFromNative =
      env->GetStaticMethodID(isp, "postEventFromNative", "(Ljava/lang/Object;I)V");
  LOG_ALWAYS_FATAL_IF(gIspInterfaceClassInfo.postEventFromNative == nullptr,
                      "can't find com/tolvek/camera/isp/IspInterface.postEventFromNative");
  // The cached IDs do not depend on this local reference, so it can go as soon as the lookups are
  // done.
  env->DeleteLocalRef(isp);

  jclass image = FindClass(env, "android/media/ImageReader$SurfaceImage");
  REQUIRED_FIELD(gSurfaceImageClassInfo, nativeBuffer, image,
                 "android/media/ImageReader$SurfaceImage", "mNativeBuffer", "J");
  REQUIRED_FIELD(gSurfaceImageClassInfo, planes, image, "android/media/ImageReader$SurfaceImage",
                 "mPlanes", "[Landroid/media/ImageReader$SurfaceImage$SurfacePlane;");
  env->DeleteLocalRef(image);

  jclass stream = FindClass(env, "com/tolvek/camera/isp/IspStream");
  REQUIRED_FIELD(gIspStreamClassInfo, streamId, stream, "com/tolvek/camera/isp/IspStream",
                 "streamId", "J");
  REQUIRED_FIELD(gIspStreamClassInfo, width, stream, "com/tolvek/camera/isp/IspStream", "width",
                 "I");
  REQUIRED_FIELD(gIspStreamClassInfo, height, stream, "com/tolvek/camera/isp/IspStream", "height",
                 "I");
  REQUIRED_FIELD(gIspStreamClassInfo, format, stream, "com/tolvek/camera/isp/IspStream", "format",
                 "I");
  // An int array, not a single int: nativeCreate copies all its elements into the input stream's
  // strides.
  REQUIRED_FIELD(gIspStreamClassInfo, stride, stream, "com/tolvek/camera/isp/IspStream", "stride",
                 "[I");
  env->DeleteLocalRef(stream);

  jclass imageFormat = FindClass(env, "android/graphics/ImageFormat");
  struct {
    const char* name;
    jint* value;
  } formats[] = {{"NV21", &gImageFormat.nv21},
                 {"YUV_420_888", &gImageFormat.yuv420888},
                 {"RAW_SENSOR", &gImageFormat.rawSensor}};
  // Each row pairs a constant's name with the place its value goes, so another format needs only a
  // new row and a new member in ImageFormatValues.
  for (const auto& f : formats) {
    jfieldID id = env->GetStaticFieldID(imageFormat, f.name, "I");
    LOG_ALWAYS_FATAL_IF(id == nullptr, "can't find android/graphics/ImageFormat.%s", f.name);
    *f.value = env->GetStaticIntField(imageFormat, id);
  }
  env->DeleteLocalRef(imageFormat);

  jclass buffer = FindClass(env, "com/tolvek/camera/isp/IspBuffer");
  REQUIRED_FIELD(gIspBufferClassInfo, streamId, buffer, "com/tolvek/camera/isp/IspBuffer",
                 "streamId", "J");
  REQUIRED_FIELD(gIspBufferClassInfo, bufferImage, buffer, "com/tolvek/camera/isp/IspBuffer",
                 "bufferImage", "Landroid/media/Image;");
  REQUIRED_FIELD(gIspBufferClassInfo, tuningImage, buffer, "com/tolvek/camera/isp/IspBuffer",
                 "tuningImage", "Landroid/media/Image;");
  env->DeleteLocalRef(buffer);

  jclass request = FindClass(env, "com/tolvek/camera/isp/IspRequest");
  REQUIRED_FIELD(gIspRequestClassInfo, requestNumber, request, "com/tolvek/camera/isp/IspRequest",
                 "requestNumber", "I");
  REQUIRED_FIELD(gIspRequestClassInfo, settings, request, "com/tolvek/camera/isp/IspRequest",
                 "settings", "Landroid/os/Parcelable;");
  REQUIRED_FIELD(gIspRequestClassInfo, inputBuffers, request, "com/tolvek/camera/isp/IspRequest",
                 "inputBuffers", "Ljava/util/ArrayList;");
  REQUIRED_FIELD(gIspRequestClassInfo, flipMode, request, "com/tolvek/camera/isp/IspRequest",
                 "flipMode", "I");
  REQUIRED_FIELD(gIspRequestClassInfo, cropRegion, request, "com/tolvek/camera/isp/IspRequest",
                 "cropRegion", "[I");
  REQUIRED_FIELD(gIspRequestClassInfo, functionType, request, "com/tolvek/camera/isp/IspRequest",
                 "functionType", "I");
  // Looked up without REQUIRED_FIELD because a Java class lacking it is accepted. The ID is then
  // null, and code that reads the field must test for that first.
  gIspRequestClassInfo.remosaic = env->GetFieldID(request, "remosaic", "I");
  if (gIspRequestClassInfo.remosaic == nullptr) {
    // GetFieldID leaves a NoSuchFieldError pending when it fails. Without this clear, the
    // FindClass calls below would run with an exception pending, which JNI forbids.
    env->ExceptionClear();
    ALOGW("no remosaic field");
  }
  env->DeleteLocalRef(request);

  jclass metadata = FindClass(env, "android/hardware/camera2/impl/CameraMetadataNative");
  // The long holds the address of a shared_ptr to the metadata, not of the metadata itself;
  // StaticMetadata in the JNI code unwraps it.
  REQUIRED_FIELD(gCameraMetadataClassInfo, metadataPtr, metadata,
                 "android/hardware/camera2/impl/CameraMetadataNative", "mMetadataPtr", "J");
  env->DeleteLocalRef(metadata);

  jclass list = FindClass(env, "java/util/ArrayList");
  // Generics are erased in JNI signatures, so get returns a plain Object whatever the element
  // type. These IDs belong to ArrayList and fit it and its subclasses, not other List classes.
  gArrayListClassInfo.get = env->GetMethodID(list, "get", "(I)Ljava/lang/Object;");
  LOG_ALWAYS_FATAL_IF(gArrayListClassInfo.get == nullptr, "can't find java/util/ArrayList.get");
  gArrayListClassInfo.size = env->GetMethodID(list, "size", "()I");
  LOG_ALWAYS_FATAL_IF(gArrayListClassInfo.size == nullptr, "can't find java/util/ArrayList.size");
  env->DeleteLocalRef(list);

  jclass feature = FindClass(env, "com/tolvek/camera/imagecodec/FeatureSetting");
  // Creating an object takes the class as well as the constructor ID, and a local reference dies
  // when this native call returns. The global one outlives it and also keeps the class from being
  // unloaded.
  gFeatureSettingClassInfo.clazz = static_cast<jclass>(env->NewGlobalRef(feature));
  // The constructor takes an int and a long array, in that order.
  gFeatureSettingClassInfo.constructor = env->GetMethodID(feature, "<init>", "(I[J)V");
  LOG_ALWAYS_FATAL_IF(gFeatureSettingClassInfo.constructor == nullptr,
                      "Can not find com/tolvek/camera/imagecodec/FeatureSetting constructor");
  env->DeleteLocalRef(feature);

  jclass query = FindClass(env, "com/tolvek/camera/imagecodec/QueryFeatureSettingParameter");
  REQUIRED_FIELD(gQueryFeatureSettingParameterClassInfo, activeCameraId, query,
                 "com/tolvek/camera/imagecodec/QueryFeatureSettingParameter", "mActiveCameraId",
                 "I");
  REQUIRED_FIELD(gQueryFeatureSettingParameterClassInfo, featureType, query,
                 "com/tolvek/camera/imagecodec/QueryFeatureSettingParameter", "mFeatureType", "I");
  REQUIRED_FIELD(gQueryFeatureSettingParameterClassInfo, iso, query,
                 "com/tolvek/camera/imagecodec/QueryFeatureSettingParameter", "mISO", "I");
  REQUIRED_FIELD(gQueryFeatureSettingParameterClassInfo, exposureTime, query,
                 "com/tolvek/camera/imagecodec/QueryFeatureSettingParameter", "mExposureTime",
                 "J");
  gQueryFeatureSettingParameterClassInfo.isQuickShot = env->GetFieldID(query, "mIsQuickShot", "Z");
  if (gQueryFeatureSettingParameterClassInfo.isQuickShot == nullptr) {
    // Cleared for the same reason as with remosaic: otherwise the NoSuchFieldError would be thrown
    // in Java when this method returns, although the field is optional.
    env->ExceptionClear();
    ALOGW("no isQuickShot field");
  }
  env->DeleteLocalRef(query);
  ALOGD("nativeClassInit: X");
}
