// The native Surface behind a Java android.view.Surface (its long field
// mNativeObject holds the Surface's address and one strong reference), and
// the data space the platform gives each public image format.
#pragma once

#include <jni.h>

#include <gui/Surface.h>
#include <system/graphics.h>

namespace android {

// Null when the Java object is null or released (mNativeObject 0).
sp<Surface> android_view_Surface_getSurface(JNIEnv* env, jobject surfaceObj);

enum class PublicFormat : int {
  UNKNOWN = 0x0,
  RGBA_8888 = 0x1,
  RGB_565 = 0x4,
  NV16 = 0x10,
  NV21 = 0x11,
  YUY2 = 0x14,
  JPEG = 0x100,
  DEPTH_POINT_CLOUD = 0x101,
  RAW_PRIVATE = 0x24,
  RAW_SENSOR = 0x20,
  YUV_420_888 = 0x23,
  RAW10 = 0x25,
  RAW12 = 0x26,
  PRIVATE = 0x22,
  YV12 = 0x32315659,
  Y8 = 0x20203859,
  HEIC = 0x48454946,
  DEPTH16 = 0x44363159,
  DEPTH_JPEG = 0x69656963,
};

android_dataspace mapPublicFormatToHalDataspace(PublicFormat format);

}  // namespace android
