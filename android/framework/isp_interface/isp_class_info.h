// The JNI identifiers the bridge caches once in nativeClassInit, and the
// image format values it reads from android.graphics.ImageFormat.
#pragma once

#include <jni.h>

namespace android {

struct IspInterfaceClassInfo {
  jfieldID nativeContext;
  jmethodID postEventFromNative;
};
struct SurfaceImageClassInfo {
  jfieldID nativeBuffer;
  jfieldID planes;
};
struct IspStreamClassInfo {
  jfieldID streamId, width, height, format, stride;
};
struct ImageFormatValues {
  jint nv21, yuv420888, rawSensor;
};
struct IspBufferClassInfo {
  jfieldID streamId, bufferImage, tuningImage;
};
struct IspRequestClassInfo {
  jfieldID requestNumber, settings, inputBuffers, flipMode, cropRegion, functionType;
  jfieldID remosaic;  // optional
};
struct CameraMetadataClassInfo {
  jfieldID metadataPtr;
};
struct ArrayListClassInfo {
  jmethodID get, size;
};
struct FeatureSettingClassInfo {
  jclass clazz;  // global reference
  jmethodID constructor;
};
struct QueryFeatureSettingParameterClassInfo {
  jfieldID activeCameraId, featureType, iso, exposureTime;
  jfieldID isQuickShot;  // optional
};

extern IspInterfaceClassInfo gIspInterfaceClassInfo;
extern SurfaceImageClassInfo gSurfaceImageClassInfo;
extern IspStreamClassInfo gIspStreamClassInfo;
extern ImageFormatValues gImageFormat;
extern IspBufferClassInfo gIspBufferClassInfo;
extern IspRequestClassInfo gIspRequestClassInfo;
extern CameraMetadataClassInfo gCameraMetadataClassInfo;
extern ArrayListClassInfo gArrayListClassInfo;
extern FeatureSettingClassInfo gFeatureSettingClassInfo;
extern QueryFeatureSettingParameterClassInfo gQueryFeatureSettingParameterClassInfo;

// IspRequest.orientation, looked up at the first HEIF conversion.
jfieldID IspRequestOrientationField(JNIEnv* env);

}  // namespace android
