// processImage: one Java conversion request turned into one ISP request
// with a dequeued output buffer (and, for RAW to YUV, a tuning buffer).
#define LOG_TAG "IspInterface_JNI"

#include <errno.h>
#include <inttypes.h>
#include <string.h>

#include <gui/BufferItem.h>
#include <log/log.h>
#include <nativehelper/JNIHelp.h>
#include <ui/Fence.h>

#include "isp_class_info.h"
#include "isp_native_context.h"

namespace android {

namespace {

// Turns one Java conversion request into one ISP request. Input images are unlocked and their
// buffer handles collected, an output buffer is dequeued from the JPEG or YUV surface, and RAW to
// YUV takes a second buffer from the tuning surface. The pair is then registered in the context
// under the request number, the settings are built, and the request goes to the HAL. Ownership
// sets the order: once the output buffer is held, a failure must give back what was dequeued,
// first through the local record and, after registration, through the context's in-flight entry.
constexpr int kInputYuv = 1;
constexpr int kInputRaw = 3;
constexpr int kFunctionTypeCrop = 3;
constexpr int kFormatImplementationDefined = 34;

// The Java object keeps the address of its BufferItem in a long field, so the pointer is borrowed,
// not owned. A null image and a field of 0 both come back as null, and callers test for that one
// value.
BufferItem* NativeBuffer(JNIEnv* env, jobject image) {
  if (image == nullptr) return nullptr;
  return reinterpret_cast<BufferItem*>(
      env->GetLongField(image, gSurfaceImageClassInfo.nativeBuffer));
}

}  // namespace

// Unlocks an image the Java side holds locked; the fence of the unlock, or
// NO_FENCE.
sp<Fence> Image_unlockIfLocked(JNIEnv* env, jobject image) {
  ALOGV("%s", "Image_unlockIfLocked");
  BufferItem* item = NativeBuffer(env, image);
  if (item == nullptr || item->mGraphicBuffer == nullptr) {
    jniThrowException(env, "java/lang/IllegalStateException", "Image is not initialized");
    return Fence::NO_FENCE;
  }
  const sp<GraphicBuffer>& buffer = item->mGraphicBuffer;
  // Locked is read from the Java object and not from the buffer: a non-null planes field is the
  // sign. Only that fact is needed, so the local reference is dropped at once.
  jobject planes = env->GetObjectField(image, gSurfaceImageClassInfo.planes);
  const bool locked = planes != nullptr;
  if (planes != nullptr) env->DeleteLocalRef(planes);
  // Implementation-defined buffers (format 34) skip the unlock even when planes is set, and then
  // NO_FENCE is returned without an exception.
  if (buffer->getPixelFormat() != kFormatImplementationDefined && locked) {
    int fenceFd = -1;
    if (buffer->unlockAsync(&fenceFd) != 0) {
      jniThrowException(env, "java/lang/RuntimeException", "unlock buffer failed");
      return Fence::NO_FENCE;
    }
    ALOGV("successfully unlocked the image");
    // The Fence takes over the descriptor and closes it with its last reference, so it must not be
    // closed here as well.
    return new Fence(fenceFd);
  }
  return Fence::NO_FENCE;
}

}  // namespace android

using namespace android;

__attribute__((visibility("default"))) void processImage(JNIEnv* env, jobject thiz,
                                                         jobject request, int inputFormat,
                                                         int outputFormat) {
  ALOGD("processImage: E");
  sp<IspInterfaceContext> context = IspInterface_getNativeContext(env, thiz);
  // A context being destroyed takes no more conversions, and its destroy
  // waits for this one: nothing it dequeues is let go under it.
  if (context == nullptr || !context->beginConversion()) {
    ALOGE("processImage: null context");
    return;
  }
  // Pairs endConversion with the successful beginConversion on every return below. It is declared
  // after the strong pointer, so it is destroyed first and its raw pointer is still valid then.
  struct Converting {
    IspInterfaceContext* context;
    ~Converting() { context->endConversion(); }
  } converting{context.get()};
  if (request == nullptr) {
    ALOGE("processImage: null request");
    return;
  }
  // The Java int is reinterpreted as unsigned, so -1 becomes 4294967295; this value is the key of
  // the in-flight entry.
  const uint32_t requestNumber =
      static_cast<uint32_t>(env->GetIntField(request, gIspRequestClassInfo.requestNumber));
  const int flipMode = env->GetIntField(request, gIspRequestClassInfo.flipMode);
  const int functionType = env->GetIntField(request, gIspRequestClassInfo.functionType);
  // The field ID may be null, and GetIntField must not be given a null ID, so 0 is used then.
  const int remosaic = gIspRequestClassInfo.remosaic != nullptr
                           ? env->GetIntField(request, gIspRequestClassInfo.remosaic)
                           : 0;
  int orientation = -1;
  if (outputFormat == SURFACE_HEIF) {
    ALOGD("processImage: HEIF");
    // The orientation field is looked up only for HEIF; other outputs pass -1 on to the settings.
    jfieldID field = IspRequestOrientationField(env);
    if (field == nullptr) return;  // the lookup's exception is pending
    orientation = env->GetIntField(request, field);
  }
  ALOGD("processImage: requestNumber=%u flipMode=%d functionType=%d orientation=%d remosaic=%d",
        requestNumber, flipMode, functionType, orientation, remosaic);

  // Input buffers; a missing list counts as empty.
  std::vector<isphal::ISPBuffer> inputs;
  jobject list = env->GetObjectField(request, gIspRequestClassInfo.inputBuffers);
  const jint inputNum = list != nullptr ? env->CallIntMethod(list, gArrayListClassInfo.size) : 0;
  if (env->ExceptionCheck()) return;
  ALOGD("processImage: inputNum=%d", inputNum);
  for (jint i = 0; i < inputNum; ++i) {
    jobject buffer = env->CallObjectMethod(list, gArrayListClassInfo.get, i);
    if (env->ExceptionCheck()) return;
    // A null list element is tolerated this far: the stream id reads as 0 and both images as null,
    // so it ends in the same "Image is not initialized" exception as a null image.
    const int64_t streamId = buffer != nullptr
                                 ? env->GetLongField(buffer, gIspBufferClassInfo.streamId)
                                 : 0;
    ALOGD("processImage: inputBuffer[%d].streamId=%" PRId64, i, streamId);
    jobject image =
        buffer != nullptr ? env->GetObjectField(buffer, gIspBufferClassInfo.bufferImage) : nullptr;
    jobject tuning =
        buffer != nullptr ? env->GetObjectField(buffer, gIspBufferClassInfo.tuningImage) : nullptr;
    BufferItem* imageItem = NativeBuffer(env, image);
    if (imageItem == nullptr) {
      jniThrowException(env, "java/lang/IllegalStateException", "Image is not initialized");
      return;
    }
    // This also throws when the item has no graphic buffer. The exception check after it is
    // therefore what makes the mGraphicBuffer dereferences below valid.
    Image_unlockIfLocked(env, image);
    if (env->ExceptionCheck()) return;
    ALOGD("processImage: graphic buffer id: %" PRIu64, imageItem->mGraphicBuffer->getId());
    BufferItem* tuningItem = NativeBuffer(env, tuning);
    // A tuning image is required with every input, whatever the formats.
    if (tuningItem == nullptr) {
      jniThrowException(env, "java/lang/IllegalStateException", "Metadata is not initialized");
      return;
    }
    Image_unlockIfLocked(env, tuning);
    if (env->ExceptionCheck()) return;
    ALOGD("processImage: metadata buffer id: %" PRIu64, tuningItem->mGraphicBuffer->getId());
    isphal::ISPBuffer in{};
    in.streamId = static_cast<uint64_t>(streamId);
    // Only raw handles are stored. They belong to the graphic buffers of the Java images, and the
    // list takes no reference to them.
    in.buffer = imageItem->mGraphicBuffer->handle;
    in.tuningBuffer = tuningItem->mGraphicBuffer->handle;
    in.reserved = 0;
    inputs.push_back(in);
    // Dropping the references on each pass keeps a long input list from filling the local
    // reference table.
    if (image != nullptr) env->DeleteLocalRef(image);
    if (tuning != nullptr) env->DeleteLocalRef(tuning);
    if (buffer != nullptr) env->DeleteLocalRef(buffer);
  }
  if (list != nullptr) env->DeleteLocalRef(list);

  // The output buffer.
  const bool isJpeg = outputFormat == SURFACE_JPEG || outputFormat == SURFACE_HEIF;
  const sp<Surface>& output = isJpeg ? context->jpegSurface() : context->yuvSurface();
  if (output == nullptr) {
    ALOGE("processImage: no %s output surface", isJpeg ? "jpeg" : "yuv");
    return;
  }
  ANativeWindow* anw = output.get();
  ANativeWindowBuffer* outBuffer = nullptr;
  int fenceFd = -1;
  int err = anw->dequeueBuffer(anw, &outBuffer, &fenceFd);
  if (err != 0) {
    ALOGE("processImage: dequeue buffer failed: %s (%d)", strerror(-err), err);
    return;
  }
  if (outBuffer->handle == nullptr) {
    ALOGE("processImage: Invalid output graphic buffer handle: %p", outBuffer);
    // No record of the buffer exists yet, so it goes back to the window directly. The fence
    // descriptor goes with it and is not closed here.
    err = anw->queueBuffer(anw, outBuffer, fenceFd);
    if (err != 0) ALOGE("processImage: QueueBuffer failed: %s (%d)", strerror(-err), err);
    return;
  }
  if (fenceFd >= 0) close(fenceFd);

  // Records what is held from here on. Each failure before registration hands this record to
  // cancelBuffers; while its tuning buffer is null, only the output is there to return.
  InFlightRequest pending{requestNumber, GraphicBuffer::from(outBuffer), nullptr, isJpeg};
  isphal::ISPBuffer out{};
  out.reserved = 0;
  out.buffer = outBuffer->handle;
  if (inputFormat == kInputRaw && outputFormat == SURFACE_YUV) {
    const sp<Surface>& tuningSurface = context->tuningSurface();
    ANativeWindow* tuningWindow = tuningSurface.get();
    ANativeWindowBuffer* tuningBuffer = nullptr;
    // A missing tuning surface becomes -ENODEV, so it shares the path of a failed dequeue and the
    // output buffer is still cancelled.
    err = tuningWindow == nullptr
              ? -ENODEV
              : tuningWindow->dequeueBuffer(tuningWindow, &tuningBuffer, &fenceFd);
    if (err != 0) {
      ALOGE("processImage: dequeue tuning output buffer failed: %s (%d)", strerror(-err), err);
      context->cancelBuffers(pending);
      return;
    }
    if (tuningBuffer->handle == nullptr) {
      ALOGE("processImage: Invalid output tuning buffer handle: %p", tuningBuffer);
      // Two buffers are held here: the tuning buffer is not in the record yet and goes back by
      // itself, the output buffer through the record.
      err = tuningWindow->queueBuffer(tuningWindow, tuningBuffer, fenceFd);
      if (err != 0) ALOGE("processImage: Queue tuning buffer failed: %s (%d)", strerror(-err), err);
      context->cancelBuffers(pending);
      return;
    }
    if (fenceFd >= 0) close(fenceFd);
    pending.tuningBuffer = GraphicBuffer::from(tuningBuffer);
    out.streamId = context->yuvStream().streamId;
    out.tuningBuffer = tuningBuffer->handle;
  } else {
    out.streamId = isJpeg ? context->jpegStream().streamId : context->yuvStream().streamId;
  }

  // Registering before the HAL call refuses a duplicate number before the HAL sees it, and gives
  // the failure path below an entry to take back.
  if (context->registerInFlight(requestNumber, pending.outputBuffer.get(),
                                pending.tuningBuffer.get(), isJpeg) != 0) {
    ALOGE("processImage: request %u is already in flight", requestNumber);
    context->cancelBuffers(pending);
    return;
  }

  // Settings: the crop region only for function type 3, four zeros when
  // the Java side gave fewer than four values.
  const int tuningHint = inputFormat == kInputYuv && isJpeg ? 0 : -1;
  int crop[4] = {0, 0, 0, 0};
  // Stays null for other function types, which keeps "no crop" distinct from a crop of four zeros.
  const int* cropRegion = nullptr;
  if (functionType == kFunctionTypeCrop) {
    jintArray array =
        static_cast<jintArray>(env->GetObjectField(request, gIspRequestClassInfo.cropRegion));
    if (array != nullptr) {
      if (env->GetArrayLength(array) >= 4) env->GetIntArrayRegion(array, 0, 4, crop);
      env->DeleteLocalRef(array);
    }
    cropRegion = crop;
  }
  isphal::ISPRequest ispRequest;
  ispRequest.requestNumber = requestNumber;
  // The tuning hint is 0 only for YUV input with JPEG or HEIF output: input format 1 to HEIF gives
  // 0, input format 3 to HEIF gives -1.
  initMetadata(ispRequest.settings, tuningHint, flipMode, cropRegion, orientation, remosaic);
  ispRequest.inputBuffers = inputs;
  ispRequest.outputBuffers = std::vector<isphal::ISPBuffer>{out};
  if (context->hal()->processImageRequests({ispRequest}) != 0) {
    // Nothing will come back for it: its buffers go back now.
    InFlightRequest taken;
    // Buffers are cancelled only if the entry could still be taken, so they are returned by
    // whoever removed it from the context.
    if (context->takeInFlight(requestNumber, &taken)) context->cancelBuffers(taken);
  }
  ALOGD("processImage: X");
}
