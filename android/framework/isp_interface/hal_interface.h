// HalInterface: the camera ISP bridge's one connection to the ISP hardware
// service (vendor.korvanel.hardware.camera.isphal@1.0, "internal/0"). It
// opens one device, links to the service's death and turns each HIDL call
// into a plain status: 0, -EPIPE when the transaction failed, UNKNOWN_ERROR
// when the service answered a non-zero status or no device is open.
#pragma once

#include <stdint.h>

#include <mutex>
#include <vector>

#include <hidl/HidlSupport.h>
#include <utils/RefBase.h>
#include <vendor/korvanel/hardware/camera/isphal/1.0/IDevice.h>
#include <vendor/korvanel/hardware/camera/isphal/1.0/IISPModule.h>

namespace android {

namespace isphal = ::vendor::korvanel::hardware::camera::isphal::V1_0;

class HalInterface : public virtual RefBase {
 public:
  HalInterface();
  ~HalInterface() override;

  // Finds the module, opens the device and links recipient (when given) to
  // the module's death. An empty callback leaves everything untouched.
  void init(const sp<isphal::ICallback>& callback,
            const sp<hardware::hidl_death_recipient>& recipient);
  // Unlinks, closes the device and drops every pointer.
  void unInit();

  int openISPDevice(sp<isphal::IDevice>& device);
  int closeISPDevice(const sp<isphal::IDevice>& device);
  int linkToDeath(const sp<hardware::hidl_death_recipient>& recipient);
  int unlinkToDeath(const sp<hardware::hidl_death_recipient>& recipient);
  int configureISPDevice(const isphal::ISPStreamConfiguration& config);
  int processImageRequests(const std::vector<isphal::ISPRequest>& requests);
  int queryFeatureSetting(int cameraId, int iso, long exposureTime, int tuningHint,
                          int& frameCount, bool isQuickShot,
                          std::vector<isphal::FeatureSetting>& settings);

 private:
  // Strong copies taken under mLock: a call goes on with its own reference
  // while unInit on another thread drops the fields.
  sp<isphal::IISPModule> module();
  sp<isphal::IDevice> device(sp<isphal::ICallback>* callback = nullptr);

  std::mutex mLock;
  sp<isphal::ICallback> mClientCallback;
  sp<hardware::hidl_death_recipient> mDeathRecipient;
  sp<isphal::IISPModule> mModule;
  sp<isphal::IDevice> mDevice;
};

}  // namespace android

// Builds the settings blob of a request: the tuning hint when 0 or more,
// the flip mode, the crop region (four integers) when given, remosaic when
// 1 and the JPEG orientation when 0 or more.
void initMetadata(android::hardware::hidl_vec<uint8_t>& settings, int tuningHint, int flipMode,
                  const int* cropRegion, int orientation, int remosaic);
