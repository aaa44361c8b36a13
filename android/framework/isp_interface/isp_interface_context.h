// IspInterfaceContext: the native context of one Java IspInterface object.
// It is at once the ISP service's result callback and the recipient of the
// service's death notice, both of which arrive on binder threads; the
// in-flight map is the one state both sides change, under mLock.
//
// Every buffer dequeued for a request goes back to its Surface: queued on
// a good result, cancelled on a failed one, on a refused duplicate request
// number and on a failed submission.
#pragma once

#include <jni.h>
#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include <camera/CameraMetadata.h>
#include <gui/Surface.h>
#include <ui/GraphicBuffer.h>

#include "hal_interface.h"
#include "isp_buffer_sizes.h"

namespace android {

// The buffers are held (strong references) until the request is done, so
// a Surface that lets go of its buffers in the meantime frees none of them
// under the request, nor hands out a new buffer at a held one's address.
struct InFlightRequest {
  uint32_t requestNumber = 0;
  sp<GraphicBuffer> outputBuffer;
  sp<GraphicBuffer> tuningBuffer;
  bool isJpeg = false;
};

class IspInterfaceContext : public isphal::ICallback, public hardware::hidl_death_recipient {
 public:
  IspInterfaceContext(JNIEnv* env, jobject weakThis, jclass clazz);
  ~IspInterfaceContext() override;

  hardware::Return<void> processResult(const isphal::ISPResult& result) override;
  hardware::Return<void> processEarlyResult(const isphal::ISPResult& result) override;
  void serviceDied(uint64_t cookie, const wp<hidl::base::V1_0::IBase>& who) override;

  // 0, or -EEXIST (nothing stored) when the number is already in flight.
  int registerInFlight(uint32_t requestNumber, ANativeWindowBuffer* outputBuffer,
                       ANativeWindowBuffer* tuningBuffer, bool isJpeg);
  // Takes the entry out of the map; false when it is not there (its result
  // came already).
  bool takeInFlight(uint32_t requestNumber, InFlightRequest* request);
  // Gives a request's buffers back to their Surfaces unused.
  void cancelBuffers(const InFlightRequest& request);

  // Connects the Surface and sets it up as an output stream of the type.
  int setupOutputStream(const CameraMetadata* metadata, const sp<Surface>& surface,
                        SurfaceType type);

  // Disconnects the Surfaces set up so far (a creation that stops early).
  void disconnectSurfaces();

  // A conversion runs between beginConversion (false once the context is
  // closing: it must not start) and endConversion. closeConversions lets
  // no more start and waits for those running, so a destroy disconnects
  // no Surface under a conversion that dequeued from it.
  bool beginConversion();
  void endConversion();
  void closeConversions();

  // The calling thread's JNI environment, attaching the thread when it has
  // none (*attached tells); null when that fails.
  static JNIEnv* getJNIEnv(bool* attached);
  static void detachJNI();

  const sp<HalInterface>& hal() const { return mHal; }
  const isphal::ISPStream& jpegStream() const { return mJpegStream; }
  const isphal::ISPStream& yuvStream() const { return mYuvStream; }
  const sp<Surface>& jpegSurface() const { return mJpegSurface; }
  const sp<Surface>& yuvSurface() const { return mYuvSurface; }
  const sp<Surface>& tuningSurface() const { return mTuningSurface; }
  void setFlipFlag(int flag) { mFlipFlag = flag; }
  void setJpegMaxSize(int size) { mJpegMaxSize = size; }

 private:
  std::mutex mLock;
  std::condition_variable mConversionsDone;
  int mConversions = 0;
  bool mClosing = false;
  std::unordered_map<uint32_t, InFlightRequest> mInFlight;
  jobject mWeakThis;
  jclass mClazz;
  isphal::ISPStream mJpegStream{};
  isphal::ISPStream mYuvStream{};
  isphal::ISPStream mTuningStream{};
  sp<HalInterface> mHal;
  sp<Surface> mJpegSurface;
  sp<Surface> mYuvSurface;
  sp<Surface> mTuningSurface;
  int mFlipFlag = 0;
  int mJpegMaxSize = 0;
  uint64_t mNextStreamId = 101;
};

}  // namespace android
