// The native methods of com.tolvek.camera.isp.IspInterface that create,
// configure and destroy the native context, and the five conversions.
#define LOG_TAG "IspInterface_JNI"

#include <errno.h>
#include <inttypes.h>
#include <string.h>

#include <memory>
#include <mutex>

#include <android_runtime/android_view_Surface.h>
#include <log/log.h>
#include <nativehelper/JNIHelp.h>

#include "isp_class_info.h"
#include "isp_native_context.h"
#include "isp_object_lock.h"

// The five conversion methods below all end here. outputFormat is a SurfaceType value passed as an
// int, and inputFormat is kInputYuv or kInputRaw.
void processImage(JNIEnv* env, jobject thiz, jobject request, int inputFormat, int outputFormat);

namespace android {

namespace {

constexpr jint kVersionCode = 202112160;
constexpr uint64_t kInputUsage = 3;
constexpr int kInputYuv = 1;
constexpr int kInputRaw = 3;

// Guards the Java field against a create or destroy on another thread.
std::mutex gContextLock;

// Returns a borrowed pointer: the shared_ptr it comes from belongs to the Java metadata object, so
// that object must stay alive while the pointer is used. Null for a null object or a zero field.
const CameraMetadata* StaticMetadata(JNIEnv* env, jobject metadataObj) {
  if (metadataObj == nullptr) return nullptr;
  auto* shared = reinterpret_cast<std::shared_ptr<CameraMetadata>*>(
      env->GetLongField(metadataObj, gCameraMetadataClassInfo.metadataPtr));
  return shared != nullptr ? shared->get() : nullptr;
}

}  // namespace

// The strong reference is taken before the lock is released. Otherwise another thread could clear
// the field and free the context between the read and the count going up. Null when the field is
// zero.
sp<IspInterfaceContext> IspInterface_getNativeContext(JNIEnv* env, jobject thiz) {
  std::lock_guard<std::mutex> lock(gContextLock);
  return reinterpret_cast<IspInterfaceContext*>(
      env->GetLongField(thiz, gIspInterfaceClassInfo.nativeContext));
}

// The Java field owns one strong reference to the context it points to. Passing null clears the
// field and gives that reference up.
void IspInterface_setNativeContext(JNIEnv* env, jobject thiz,
                                   const sp<IspInterfaceContext>& context) {
  std::lock_guard<std::mutex> lock(gContextLock);
  auto* old = reinterpret_cast<IspInterfaceContext*>(
      env->GetLongField(thiz, gIspInterfaceClassInfo.nativeContext));
  // The new context is counted before the old one is released, so storing the same context again
  // cannot free it in between. The function's address serves as the owner id, and must be the same
  // in both calls for reference tracking to pair them.
  if (context != nullptr) context->incStrong(reinterpret_cast<void*>(IspInterface_setNativeContext));
  if (old != nullptr) old->decStrong(reinterpret_cast<void*>(IspInterface_setNativeContext));
  // Between the release above and this store the field still holds the old address; gContextLock
  // keeps other threads from reading it in that moment.
  env->SetLongField(thiz, gIspInterfaceClassInfo.nativeContext,
                    reinterpret_cast<jlong>(context.get()));
}

namespace {

// Waits for the context's conversions, disconnects its Surfaces, closes
// the device and clears the field; false (an exception pending, the
// context kept) when a Surface cannot be disconnected.
bool DestroyContextLocked(JNIEnv* env, jobject thiz, const sp<IspInterfaceContext>& context) {
  // Comes before the disconnects because a running conversion may still hold dequeued buffers. It
  // is not undone if a disconnect fails, so a context that is kept lets no new conversion begin.
  context->closeConversions();
  struct {
    const sp<Surface>& surface;
    const char* name;
  } surfaces[] = {{context->jpegSurface(), "jpeg"},
                  {context->yuvSurface(), "yuv"},
                  {context->tuningSurface(), "yuv tuning"}};
  // Stops at the first failure: the remaining Surfaces stay connected, the device stays open and
  // the field keeps the context. The name in the exception message tells which Surface it was, for
  // example "yuv tuning native window disconnect failed".
  for (const auto& s : surfaces) {
    if (s.surface == nullptr) continue;
    int err = native_window_api_disconnect(s.surface.get(), NATIVE_WINDOW_API_CAMERA);
    if (err != 0) {
      ALOGE("nativeDestroy: %s native window disconnect failed: %s (%d)", s.name, strerror(-err),
            err);
      std::string message = std::string(s.name) + " native window disconnect failed";
      jniThrowException(env, "java/lang/RuntimeException", message.c_str());
      return false;
    }
  }
  context->hal()->unInit();
  // Drops only the field's reference. The caller still holds its own, so the context is alive
  // until this function has returned.
  IspInterface_setNativeContext(env, thiz, nullptr);
  return true;
}

}  // namespace

}  // namespace android

using namespace android;

extern "C" {

// Works in a fixed order: close an earlier context, open the device, set up the output Surfaces,
// read the input streams, configure the device, and only then publish the context in the Java
// field. Every early return leaves a Java exception pending.
JNIEXPORT void JNICALL Java_com_tolvek_camera_isp_IspInterface_nativeCreate(
    JNIEnv* env, jobject thiz, jobject weakThis, jobject inputStreams, jobject jpegSurface,
    jobject yuvSurface, jobject tuningSurface, jint jpegMaxSize, jobject staticMetadata) {
  ALOGD("nativeCreate: E");
  // Creates and destroys of one object run one at a time: of two destroys
  // the second finds the field cleared instead of disconnecting and closing
  // again, and of two creates the second finds the first's context and
  // closes it, so no device is left open by a context nobody holds. Other
  // objects' creates and destroys go on meanwhile.
  IspObjectLock lifecycle(env, thiz);
  // A context made before is closed first: its Surfaces are needed again,
  // and its device would stay open.
  sp<IspInterfaceContext> previous = IspInterface_getNativeContext(env, thiz);
  // On failure the exception is already pending and the earlier context stays in the field, so
  // nothing new is created.
  if (previous != nullptr && !DestroyContextLocked(env, thiz, previous)) return;
  // Lets go of the old context now; otherwise this local reference would keep it alive until the
  // method returns.
  previous.clear();
  jclass clazz = env->GetObjectClass(thiz);
  if (clazz == nullptr) {
    jniThrowException(env, "java/lang/RuntimeException",
                      "can not find com/tolvek/camera/isp/IspInterface");
    return;
  }
  sp<IspInterfaceContext> context = new IspInterfaceContext(env, weakThis, clazz);
  env->DeleteLocalRef(clazz);
  // One object fills both roles, result callback and death recipient. It is already held by a
  // strong pointer here, so references taken and dropped during init cannot bring its count back
  // to zero.
  context->hal()->init(context, context);
  // From here on an early exit closes the device again.
  auto fail = [&](const char* exception, const char* message) {
    context->disconnectSurfaces();
    context->hal()->unInit();
    jniThrowException(env, exception, message);
  };
  // Must come before the JPEG setup below, which reads this value to size its buffers.
  context->setJpegMaxSize(jpegMaxSize);

  const CameraMetadata* metadata = StaticMetadata(env, staticMetadata);
  sp<Surface> jpeg = android_view_Surface_getSurface(env, jpegSurface);
  if (jpeg == nullptr) {
    fail("java/lang/IllegalArgumentException", "The jpeg output surface has been released");
    return;
  }
  // The result is not looked at here. A setup that failed shows up further down as a stream id of
  // 0, and that stream is left out of the configuration.
  context->setupOutputStream(metadata, jpeg, SURFACE_JPEG);
  // A null yuv Surface means that no such output is wanted, while one that is passed but already
  // released is an error. The tuning Surface is treated the same way.
  if (yuvSurface != nullptr) {
    sp<Surface> yuv = android_view_Surface_getSurface(env, yuvSurface);
    if (yuv == nullptr) {
      fail("java/lang/IllegalArgumentException", "The yuv output surface has been released");
      return;
    }
    context->setupOutputStream(metadata, yuv, SURFACE_YUV);
  }
  if (tuningSurface != nullptr) {
    sp<Surface> tuning = android_view_Surface_getSurface(env, tuningSurface);
    if (tuning == nullptr) {
      fail("java/lang/IllegalArgumentException", "The tuning output surface has been released");
      return;
    }
    context->setupOutputStream(metadata, tuning, SURFACE_TUNING);
  }

  // Input streams; a missing list counts as empty.
  const jint inputNum =
      inputStreams != nullptr ? env->CallIntMethod(inputStreams, gArrayListClassInfo.size) : 0;
  // An exception from the list is already pending, so the clean-up is written out here instead of
  // calling fail, which would throw a second one on top of it.
  if (env->ExceptionCheck()) {
    context->disconnectSurfaces();
    context->hal()->unInit();
    return;
  }
  ALOGD("nativeCreate: inputNum=%d", inputNum);
  std::vector<isphal::ISPStream> inputs;
  for (jint i = 0; i < inputNum; ++i) {
    jobject stream = env->CallObjectMethod(inputStreams, gArrayListClassInfo.get, i);
    if (env->ExceptionCheck()) {
      context->disconnectSurfaces();
      context->hal()->unInit();
      return;
    }
    // A null list element and a null stride field both end up as a null array and so give the same
    // exception. An empty array passes and yields a stream without strides.
    jintArray strideArray =
        stream != nullptr
            ? static_cast<jintArray>(env->GetObjectField(stream, gIspStreamClassInfo.stride))
            : nullptr;
    if (strideArray == nullptr) {
      ALOGE("nativeCreate: IspStream.stride was not initialized");
      fail("java/lang/RuntimeException", "IspStream.stride was not initialized");
      return;
    }
    const jsize strideNum = env->GetArrayLength(strideArray);
    std::vector<jint> values(static_cast<size_t>(strideNum));
    if (strideNum > 0) env->GetIntArrayRegion(strideArray, 0, strideNum, values.data());
    // Local references are otherwise released only when the native method returns, so a long list
    // would pile them up. The stream's own reference goes below, after its last field has been
    // read.
    env->DeleteLocalRef(strideArray);
    std::vector<uint32_t> strides;
    for (jsize s = 0; s < strideNum; ++s) {
      strides.push_back(static_cast<uint32_t>(values[static_cast<size_t>(s)]));
      ALOGD("nativeCreate: strides[%d]=%u", s, strides.back());
    }
    isphal::ISPStream in{};
    in.streamId = static_cast<uint64_t>(env->GetLongField(stream, gIspStreamClassInfo.streamId));
    const jint width = env->GetIntField(stream, gIspStreamClassInfo.width);
    const jint height = env->GetIntField(stream, gIspStreamClassInfo.height);
    const jint format = env->GetIntField(stream, gIspStreamClassInfo.format);
    env->DeleteLocalRef(stream);
    const android_dataspace dataspace =
        mapPublicFormatToHalDataspace(static_cast<PublicFormat>(format));
    // In 64 bits: a large RAW frame's width x height x 16 passes 2^31.
    const uint64_t size = static_cast<uint64_t>(static_cast<uint32_t>(width)) *
                          static_cast<uint32_t>(height) * getBitsPerPixel(format) / 8;
    ALOGD("nativeCreate: inputStream: id=%" PRId64 ", width=%d, height=%d, size=%" PRIu64
          ", format=0x%x, dataspace=0x%x",
          static_cast<int64_t>(in.streamId), width, height, size, format, dataspace);
    // Dividing comes last in the computation: 1920 x 1080 at 12 bits per pixel gives 3110400
    // bytes, while 12 / 8 taken first would round down to 1. The narrowing follows the division,
    // so 16384 x 12288 at 16 bits, over 3.2 billion bits, ends as 402653184 bytes and fits.
    in.size = static_cast<uint32_t>(size);
    in.strides = strides;
    in.width = static_cast<uint32_t>(width);
    in.height = static_cast<uint32_t>(height);
    in.format = format;
    in.dataspace = static_cast<uint32_t>(dataspace);
    in.usage = kInputUsage;
    in.reserved = 0;
    inputs.push_back(in);
  }

  std::vector<isphal::ISPStream> outputs;
  const isphal::ISPStream& jpegStream = context->jpegStream();
  ALOGD("nativeCreate: outputJpegStream: id=%" PRIu64 " strideSize=%zu width=%u height=%u",
        jpegStream.streamId, jpegStream.strides.size(), jpegStream.width, jpegStream.height);
  // An id of 0 marks a stream that was never filled in, since the member starts zeroed and real
  // ids begin at 101. A missing JPEG stream is logged and the configuration goes on without it.
  if (jpegStream.streamId != 0) {
    for (size_t s = 0; s < jpegStream.strides.size(); ++s) {
      ALOGD("nativeCreate: outputJpegStride[%zu]=%d", s, jpegStream.strides[s]);
    }
    outputs.push_back(jpegStream);
  } else {
    ALOGE("nativeCreate: null jpeg output stream");
  }
  const isphal::ISPStream& yuvStream = context->yuvStream();
  // Also 0 in the ordinary case where the caller passed no yuv Surface, so the error logged below
  // does not by itself mean that a setup failed.
  if (yuvStream.streamId != 0) {
    ALOGD("nativeCreate: outputYuvStream: id=%" PRIu64 " strideSize=%zu width=%u height=%u",
          yuvStream.streamId, yuvStream.strides.size(), yuvStream.width, yuvStream.height);
    for (size_t s = 0; s < yuvStream.strides.size(); ++s) {
      ALOGD("nativeCreate: outputYuvStride[%zu]=%d", s, yuvStream.strides[s]);
    }
    outputs.push_back(yuvStream);
  } else {
    ALOGE("nativeCreate: null yuv output stream");
  }

  isphal::ISPStreamConfiguration config;
  config.inputStreams = inputs;
  config.outputStreams = outputs;
  initMetadata(config.settings, 0, 0, nullptr, -1, 0);
  context->hal()->configureISPDevice(config);

  // Done last, so that other threads find the context only once its streams are configured. Until
  // this point the local pointer is what holds it, and an early return leaves the field cleared.
  IspInterface_setNativeContext(env, thiz, context);
  ALOGD("nativeCreate: X");
}

JNIEXPORT void JNICALL Java_com_tolvek_camera_isp_IspInterface_nativeDestroy(JNIEnv* env,
                                                                             jobject thiz) {
  ALOGD("nativeDestroy: E");
  // Declared before the context pointer and therefore destroyed after it: the local reference is
  // dropped while the lock is still held.
  IspObjectLock lifecycle(env, thiz);
  sp<IspInterfaceContext> context = IspInterface_getNativeContext(env, thiz);
  // A second destroy, or one without a create, ends here with a log line and no Java exception.
  if (context == nullptr) {
    ALOGE("nativeDestroy: context was not initialized");
    return;
  }
  if (!DestroyContextLocked(env, thiz, context)) return;
  ALOGD("nativeDestroy: X");
}

JNIEXPORT void JNICALL Java_com_tolvek_camera_isp_IspInterface_nativeSetFlipFlag(JNIEnv* env,
                                                                                 jobject thiz,
                                                                                 jint flag) {
  // Does not take the lifecycle lock. The strong reference alone keeps the context alive if a
  // destroy runs at the same time.
  sp<IspInterfaceContext> context = IspInterface_getNativeContext(env, thiz);
  if (context == nullptr) {
    ALOGE("nativeSetFlipFlag: null context");
    return;
  }
  context->setFlipFlag(flag);
  ALOGD("nativeSetFlipFlag: flag=%d ", flag);
}

JNIEXPORT jint JNICALL Java_com_tolvek_camera_isp_IspInterface_nativeGetVersionCode(JNIEnv*,
                                                                                    jobject) {
  return kVersionCode;
}

// The wrappers differ only in the two constants they pass; the request object goes through unread.
JNIEXPORT void JNICALL Java_com_tolvek_camera_isp_IspInterface_nativeYuvToJpeg(JNIEnv* env,
                                                                               jobject thiz,
                                                                               jobject request) {
  processImage(env, thiz, request, kInputYuv, SURFACE_JPEG);
}

// In the context, HEIF output uses the same Surface and stream slot as JPEG.
JNIEXPORT void JNICALL Java_com_tolvek_camera_isp_IspInterface_nativeYuvToHeif(JNIEnv* env,
                                                                               jobject thiz,
                                                                               jobject request) {
  processImage(env, thiz, request, kInputYuv, SURFACE_HEIF);
}

JNIEXPORT void JNICALL Java_com_tolvek_camera_isp_IspInterface_nativeRawToJpeg(JNIEnv* env,
                                                                               jobject thiz,
                                                                               jobject request) {
  // RAW and YUV input with the same target share the output Surface; only the input constant
  // differs.
  processImage(env, thiz, request, kInputRaw, SURFACE_JPEG);
}

JNIEXPORT void JNICALL Java_com_tolvek_camera_isp_IspInterface_nativeYuvToYuv(JNIEnv* env,
                                                                              jobject thiz,
                                                                              jobject request) {
  processImage(env, thiz, request, kInputYuv, SURFACE_YUV);
}

JNIEXPORT void JNICALL Java_com_tolvek_camera_isp_IspInterface_nativeRawToYuv(JNIEnv* env,
                                                                              jobject thiz,
                                                                              jobject request) {
  processImage(env, thiz, request, kInputRaw, SURFACE_YUV);
}

}  // extern "C"
