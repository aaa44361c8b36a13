// Keeps track of conversion requests while the ISP works on them and prepares the Surfaces that
// receive the output. setupOutputStream connects a Surface, sizes its buffers, probes one for its
// strides and stores a stream description that nativeCreate reads back. A request enters the
// in-flight map through registerInFlight and leaves it once, either in processResult, which queues
// or cancels its buffers, or through takeInFlight, which hands the entry to its caller. The same
// mutex guards the count of running conversions that closeConversions waits on. The death of the
// service is passed on to Java as an event.
#define LOG_TAG "IspInterface_JNI"

#include "isp_interface_context.h"

#include <errno.h>
#include <inttypes.h>
#include <malloc.h>
#include <string.h>

#include <android_runtime/AndroidRuntime.h>
#include <log/log.h>
#include <ui/GraphicBuffer.h>

#include "isp_class_info.h"
#include "isp_producer_listener.h"

namespace android {

namespace {

constexpr int kEventServiceDied = 101;
// The smallest int, far below any negated errno, so it cannot be mistaken for an error that a
// Surface call returned.
constexpr int kUnknownError = -2147483648;
constexpr int kFormatImplementationDefined = 34;
constexpr uint64_t kOutputUsage = 0x60033;  // software read/write often, camera read/write
constexpr uint32_t kLockUsage = 3;           // software read often
constexpr int kMallocPurge = -101;

}  // namespace

void IspInterfaceProducerListener::onBufferReleased() { ALOGD("%s: buffer released", __FUNCTION__); }

// Both references are made global because serviceDied uses them later, on another thread, when the
// caller's local references are long gone.
IspInterfaceContext::IspInterfaceContext(JNIEnv* env, jobject weakThis, jclass clazz)
    : mWeakThis(env->NewGlobalRef(weakThis)),
      mClazz(static_cast<jclass>(env->NewGlobalRef(clazz))),
      mHal(new HalInterface()) {
  mInFlight.max_load_factor(1.0f);
}

// The last strong reference may be dropped on a thread unknown to the Java VM, so an environment
// is obtained the same way as in serviceDied. Without one the global references cannot be deleted
// and stay behind.
IspInterfaceContext::~IspInterfaceContext() {
  ALOGD("~IspInterfaceContext: E");
  bool attached = false;
  JNIEnv* env = getJNIEnv(&attached);
  if (env != nullptr) {
    env->DeleteGlobalRef(mWeakThis);
    env->DeleteGlobalRef(mClazz);
  } else {
    ALOGW("leaking JNI object references");
  }
  if (attached) detachJNI();
  mHal.clear();
  mYuvSurface.clear();
  mJpegSurface.clear();
  // Asks the C library to hand unused heap memory back to the system. It comes after the clears
  // above so that whatever they freed is included.
  mallopt(kMallocPurge, 0);
  ALOGD("~IspInterfaceContext: X");
}

// A caller that gets true in attached must call detachJNI when done; with false it must not,
// because the thread was attached by someone else who still relies on it.
JNIEnv* IspInterfaceContext::getJNIEnv(bool* attached) {
  *attached = false;
  JNIEnv* env = AndroidRuntime::getJNIEnv();
  if (env != nullptr) return env;
  JavaVM* vm = AndroidRuntime::getJavaVM();
  if (vm == nullptr) return nullptr;
  JavaVMAttachArgs args = {0x10004, nullptr, nullptr};
  jint result = vm->AttachCurrentThread(&env, &args);
  if (result != JNI_OK) {
    ALOGE("thread attach failed: %#x", result);
    return nullptr;
  }
  *attached = true;
  return env;
}

void IspInterfaceContext::detachJNI() {
  JavaVM* vm = AndroidRuntime::getJavaVM();
  jint result = vm == nullptr ? JNI_ERR : vm->DetachCurrentThread();
  if (result != JNI_OK) ALOGE("thread detach failed: %#x", result);
}

int IspInterfaceContext::registerInFlight(uint32_t requestNumber,
                                          ANativeWindowBuffer* outputBuffer,
                                          ANativeWindowBuffer* tuningBuffer, bool isJpeg) {
  std::lock_guard<std::mutex> lock(mLock);
  // emplace leaves an existing entry untouched, so a duplicate number does not disturb the request
  // already running under it. The references taken for the refused entry are dropped again, and
  // returning those buffers to their Surfaces stays with the caller.
  auto [it, inserted] = mInFlight.emplace(
      requestNumber, InFlightRequest{requestNumber, GraphicBuffer::from(outputBuffer),
                                     GraphicBuffer::from(tuningBuffer), isJpeg});
  return inserted ? 0 : -EEXIST;
}

// Finding and erasing under one lock means that either this call or processResult gets the entry,
// never both, so a buffer is not given back twice.
bool IspInterfaceContext::takeInFlight(uint32_t requestNumber, InFlightRequest* request) {
  std::lock_guard<std::mutex> lock(mLock);
  auto it = mInFlight.find(requestNumber);
  if (it == mInFlight.end()) return false;
  *request = it->second;
  mInFlight.erase(it);
  return true;
}

// Takes no lock itself, because processResult calls it with mLock held and std::mutex cannot be
// locked twice by one thread. A missing Surface or buffer is skipped, and a failure is only logged
// so that the second buffer still gets its turn.
void IspInterfaceContext::cancelBuffers(const InFlightRequest& request) {
  const sp<Surface>& output = request.isJpeg ? mJpegSurface : mYuvSurface;
  if (output != nullptr && request.outputBuffer != nullptr) {
    // The -1 means there is no fence to wait for. Surface calls return negative errno values,
    // hence strerror(-err).
    int err = output->cancelBuffer(output.get(), request.outputBuffer.get(), -1);
    if (err != 0) ALOGE("request %u: cancel buffer failed: %s (%d)", request.requestNumber,
                        strerror(-err), err);
  }
  if (mTuningSurface != nullptr && request.tuningBuffer != nullptr) {
    int err = mTuningSurface->cancelBuffer(mTuningSurface.get(), request.tuningBuffer.get(), -1);
    if (err != 0) ALOGE("request %u: cancel tuning buffer failed: %s (%d)",
                        request.requestNumber, strerror(-err), err);
  }
}

void IspInterfaceContext::disconnectSurfaces() {
  for (const sp<Surface>* surface : {&mJpegSurface, &mYuvSurface, &mTuningSurface}) {
    if (*surface != nullptr) native_window_api_disconnect(surface->get(), NATIVE_WINDOW_API_CAMERA);
  }
}

// Checking the flag and raising the count under one lock leaves no gap in which closeConversions
// could see zero while a conversion is just starting. Each true result needs exactly one
// endConversion; a false one needs none.
bool IspInterfaceContext::beginConversion() {
  std::lock_guard<std::mutex> lock(mLock);
  if (mClosing) return false;
  ++mConversions;
  return true;
}

void IspInterfaceContext::endConversion() {
  std::lock_guard<std::mutex> lock(mLock);
  if (--mConversions == 0) mConversionsDone.notify_all();
}

void IspInterfaceContext::closeConversions() {
  std::unique_lock<std::mutex> lock(mLock);
  mClosing = true;
  if (mConversions > 0) ALOGI("nativeDestroy: waiting for %d conversions", mConversions);
  // The wait releases mLock while it sleeps, so endConversion and processResult can go on. A
  // thread between beginConversion and endConversion must not call this, as its own count would
  // keep the wait from ending.
  mConversionsDone.wait(lock, [this] { return mConversions == 0; });
}

hardware::Return<void> IspInterfaceContext::processResult(const isphal::ISPResult& result) {
  ALOGD("processResult: E. request %u", result.requestNumber);
  std::lock_guard<std::mutex> lock(mLock);
  auto it = mInFlight.find(result.requestNumber);
  if (it == mInFlight.end()) {
    ALOGE("processResult: cannot find request %u", result.requestNumber);
    return hardware::Void();
  }
  // A reference into the map, so the entry may be erased only after its last use. mLock stays held
  // until then, which keeps takeInFlight from removing it meanwhile.
  const InFlightRequest& request = it->second;
  if (result.status != isphal::Status::OK) {
    ALOGE("processResult: request %u failed", result.requestNumber);
    cancelBuffers(request);
  } else {
    const sp<Surface>& output = request.isJpeg ? mJpegSurface : mYuvSurface;
    int err = output->queueBuffer(output.get(), request.outputBuffer.get(), -1);
    if (err != 0) ALOGE("processResult: queue buffer failed: %s (%d)", strerror(-err), err);
    if (request.tuningBuffer != nullptr) {
      err = mTuningSurface->queueBuffer(mTuningSurface.get(), request.tuningBuffer.get(), -1);
      if (err != 0) {
        ALOGE("processResult: queue tuning buffer failed: %s (%d)", strerror(-err), err);
      }
    }
  }
  // Erased even when queueing failed, which also drops the strong references to the buffers.
  mInFlight.erase(it);
  ALOGD("processResult: X");
  return hardware::Void();
}

// Leaves the in-flight entry alone, so the buffers stay held until processResult arrives for the
// same number.
hardware::Return<void> IspInterfaceContext::processEarlyResult(const isphal::ISPResult& result) {
  if (result.status != isphal::Status::OK) {
    ALOGE("processEarlyResult: %u failed", result.requestNumber);
  }
  return hardware::Void();
}

void IspInterfaceContext::serviceDied(uint64_t cookie, const wp<hidl::base::V1_0::IBase>&) {
  ALOGE("serviceDied: ISPModule(%" PRIu64 ") has died", cookie);
  bool attached = false;
  JNIEnv* env = getJNIEnv(&attached);
  if (env == nullptr) {
    ALOGW("serviceDied: null JNIEnv");
    return;
  }
  env->CallStaticVoidMethod(mClazz, gIspInterfaceClassInfo.postEventFromNative, mWeakThis,
                            kEventServiceDied);
  // No Java caller waits above this callback to catch an exception, so it is logged and cleared
  // before the thread is detached or goes back to its pool.
  if (env->ExceptionCheck()) {
    ALOGE("serviceDied: postEventFromNative threw");
    env->ExceptionClear();
  }
  if (attached) detachJNI();
}

// Returns 0 or the first failing step's error. The stream and its Surface are stored together at
// the very end, so an early return leaves both members as they were.
int IspInterfaceContext::setupOutputStream(const CameraMetadata* metadata,
                                           const sp<Surface>& surface, SurfaceType type) {
  ALOGD("%s: E", __FUNCTION__);
  const char* name = SurfaceTypeName(type);
  if (surface == nullptr) {
    ALOGE("%s: Null %s surface", __FUNCTION__, name);
    return kUnknownError;
  }
  ANativeWindow* anw = surface.get();
  int err = surface->connect(NATIVE_WINDOW_API_CAMERA, new IspInterfaceProducerListener());
  if (err != 0) {
    ALOGE("%s: connect to surface producer interface failed: %s (%d)", __FUNCTION__,
          strerror(-err), err);
    return err;
  }
  int width = 0, height = 0, format = 0, dataspace = 0, minUndequeued = 0;
  if ((err = anw->query(anw, NATIVE_WINDOW_WIDTH, &width)) != 0) {
    ALOGE("%s: query surface width failed: %s (%d)", __FUNCTION__, strerror(-err), err);
    return err;
  }
  ALOGD("%s: output surface width: %d", __FUNCTION__, width);
  if ((err = anw->query(anw, NATIVE_WINDOW_HEIGHT, &height)) != 0) {
    ALOGE("%s: query surface height failed: %s (%d)", __FUNCTION__, strerror(-err), err);
    return err;
  }
  ALOGD("%s: output surface height: %d", __FUNCTION__, height);
  if ((err = anw->query(anw, NATIVE_WINDOW_FORMAT, &format)) != 0) {
    ALOGE("%s: query surface format failed: %s (%d)", __FUNCTION__, strerror(-err), err);
    return err;
  }
  ALOGD("%s: output surface format: %d", __FUNCTION__, format);
  if (format != kFormatImplementationDefined) {
    if ((err = native_window_set_usage(anw, kOutputUsage)) != 0) {
      ALOGE("%s: configure usage %08x for format %08x failed: %s (%d)", __FUNCTION__,
            static_cast<unsigned>(kOutputUsage), format, strerror(-err), err);
      return err;
    }
  }
  if ((err = anw->query(anw, NATIVE_WINDOW_DEFAULT_DATASPACE, &dataspace)) != 0) {
    ALOGE("%s: query surface dataspace failed: %s (%d)", __FUNCTION__, strerror(-err), err);
    return err;
  }
  ALOGD("%s: output surface dataspace: %x", __FUNCTION__, dataspace);
  if ((err = anw->query(anw, NATIVE_WINDOW_MIN_UNDEQUEUED_BUFFERS, &minUndequeued)) != 0) {
    ALOGE("%s: query producer undequeued buffer count failed: %s (%d)", __FUNCTION__,
          strerror(-err), err);
    return err;
  }
  // The consumer may keep minUndequeued buffers for itself, and the two extra are those the
  // producer can hold at once: a minimum of 2 gives 4 buffers in all.
  if ((err = native_window_set_buffer_count(anw, minUndequeued + 2)) != 0) {
    ALOGE("%s: set buffer count failed: %s (%d)", __FUNCTION__, strerror(-err), err);
    return err;
  }
  if (type == SURFACE_JPEG || type == SURFACE_HEIF) {
    // A positive size from nativeCreate wins; zero or less means it is worked out from the
    // metadata and dimensions. setJpegMaxSize therefore has to be called before this method.
    int size = mJpegMaxSize;
    if (size <= 0) {
      size = type == SURFACE_JPEG ? getJpegBufferSize(metadata, width, height)
                                  : getHeicBufferSize(metadata, width, height);
    }
    // Compressed data has no rows, so the buffer is one line whose width is the byte count. The
    // stream below still reports the picture's real width and height.
    native_window_set_buffers_dimensions(anw, size, 1);
  } else {
    native_window_set_buffers_dimensions(anw, width, height);
  }

  // Strides are known only once a buffer is allocated, so one is dequeued just to read its layout
  // and is cancelled afterwards, without ever reaching the consumer.
  ANativeWindowBuffer* anb = nullptr;
  int fenceFd = -1;
  if ((err = anw->dequeueBuffer(anw, &anb, &fenceFd)) != 0) {
    ALOGE("%s: dequeue buffer failed: %s (%d)", __FUNCTION__, strerror(-err), err);
    return err;
  }
  // dequeueBuffer passes ownership of the fence descriptor to the caller, so it would leak if it
  // were not closed.
  if (fenceFd >= 0) close(fenceFd);
  sp<GraphicBuffer> buffer = GraphicBuffer::from(anb);
  std::vector<uint32_t> strides;
  if (isPossiblyYUV(format)) {
    android_ycbcr ycbcr = {};
    if ((err = buffer->lockYCbCr(kLockUsage, &ycbcr)) != 0) {
      ALOGE("%s: error trying to lock yuv buffer: %s (%d)", __FUNCTION__, strerror(-err), err);
      anw->cancelBuffer(anw, anb, -1);
      return err;
    }
    if (ycbcr.y != nullptr) {
      ALOGD("%s: yStride: %u, cStride: %u", __FUNCTION__, static_cast<unsigned>(ycbcr.ystride),
            static_cast<unsigned>(ycbcr.cstride));
      const uint32_t y = static_cast<uint32_t>(ycbcr.ystride);
      const uint32_t c = static_cast<uint32_t>(ycbcr.cstride);
      // Both chroma planes share one stride: a luma stride of 4096 and a chroma stride of 2048
      // give 4096, 2048, 2048.
      strides = {y, c, c};
    }
    buffer->unlock();
  }
  // Reached for other formats and also when the YUV lock gave no luma address. The single stride
  // is then the queried width, not the buffer's own stride, which for JPEG would reflect the byte
  // count.
  if (strides.empty()) {
    void* vaddr = nullptr;
    if ((err = buffer->lock(kLockUsage, &vaddr)) != 0) {
      ALOGE("%s: error trying to lock buffer: %s (%d)", __FUNCTION__, strerror(-err), err);
      anw->cancelBuffer(anw, anb, -1);
      return err;
    }
    ALOGD("%s: jpeg stride: %u", __FUNCTION__, buffer->getStride());
    strides = {static_cast<uint32_t>(width)};
    buffer->unlock();
  }
  anw->cancelBuffer(anw, anb, -1);

  isphal::ISPStream stream{};
  // Ids start at 101 and are used up only by setups that get this far, so 0 is never given out.
  // nativeCreate relies on this to recognise a stream that was not set up.
  stream.streamId = mNextStreamId++;
  stream.size = 0;
  stream.strides = strides;
  stream.width = static_cast<uint32_t>(width);
  stream.height = static_cast<uint32_t>(height);
  stream.format = format;
  stream.dataspace = static_cast<uint32_t>(dataspace);
  stream.usage = kOutputUsage;
  stream.reserved = 0;
  isphal::ISPStream* slot = nullptr;
  switch (type) {
    case SURFACE_JPEG:
    case SURFACE_HEIF:
      // JPEG and HEIF share one slot, so setting up one replaces the other.
      slot = &mJpegStream;
      mJpegSurface = surface;
      break;
    case SURFACE_YUV:
      slot = &mYuvStream;
      mYuvSurface = surface;
      break;
    case SURFACE_TUNING:
      slot = &mTuningStream;
      mTuningSurface = surface;
      break;
  }
  if (slot != nullptr) {
    *slot = stream;
    ALOGD("%s: %s stream. id=%" PRIu64 " strideSize=%zu width=%u height=%u", __FUNCTION__, name,
          slot->streamId, slot->strides.size(), slot->width, slot->height);
  }
  ALOGD("%s: X. stream=%p", __FUNCTION__, slot);
  return 0;
}

}  // namespace android
