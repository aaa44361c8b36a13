// HalInterface (see hal_interface.h). The bridge calls it from its JNI
// threads in the order init, configure, requests and queries, unInit; an
// unInit (nativeDestroy) may run while another thread converts or queries,
// so the pointers are read and cleared under a lock and every call holds a
// strong reference of its own. No lock is held across a HIDL call. Results
// and the death notice go to the bridge context.
#define LOG_TAG "IspHal"

#include "hal_interface.h"

#include <errno.h>

#include <log/log.h>
#include <qrnisp/isp_metadata.h>
#include <utils/Errors.h>

#include "isp_metadata_tags.h"

namespace android {

using hardware::hidl_death_recipient;
using hardware::hidl_vec;
using hardware::Return;

HalInterface::HalInterface() { ALOGD("ctor"); }

HalInterface::~HalInterface() { ALOGD("dtor"); }

// Builds the connection in dependent steps: find the module, publish it, open the device through
// it, then link to its death. A failed open doesn't stop init: mDevice stays null, configure,
// request and query calls then answer UNKNOWN_ERROR, and the death link is still made.
void HalInterface::init(const sp<isphal::ICallback>& callback,
                        const sp<hidl_death_recipient>& recipient) {
  ALOGD("init: E");
  if (callback == nullptr) {
    ALOGE("init: clientCallback must not be null");
    return;
  }
  // The false is getStub, so this is the normal lookup through the service manager. Null means the
  // service could not be had, and init returns with no field changed.
  sp<isphal::IISPModule> module = isphal::IISPModule::getService("internal/0", false);
  if (module == nullptr) {
    ALOGE("init: failed to get ISPModule interface");
    return;
  }
  {
    // mModule has to be set before openISPDevice and linkToDeath, because both fetch it through
    // module(). The block ends the lock before the HIDL calls, and module() takes the same
    // non-recursive mutex, so holding it longer would deadlock.
    std::lock_guard<std::mutex> lock(mLock);
    mModule = module;
    mClientCallback = callback;
  }
  sp<isphal::IDevice> device;
  openISPDevice(device);
  {
    // The recipient is kept so that unInit can later unlink the same object.
    std::lock_guard<std::mutex> lock(mLock);
    mDevice = device;
    if (recipient != nullptr) mDeathRecipient = recipient;
  }
  if (recipient != nullptr) linkToDeath(recipient);
  ALOGD("init: X");
}

// Takes the link and the device out under the lock, then makes the HIDL calls on local references.
// The order matters: unlinkToDeath still reads mModule, so the module is dropped last. A repeated
// call finds a null recipient and device and has nothing to unlink or close.
void HalInterface::unInit() {
  ALOGD("unInit: E");
  sp<hidl_death_recipient> recipient;
  sp<isphal::IDevice> device;
  {
    // Of two unInit calls, one takes the recipient and the device.
    std::lock_guard<std::mutex> lock(mLock);
    recipient = std::move(mDeathRecipient);
    device = std::move(mDevice);
    // Leaves both fields null whatever the move left in them; null is what tells other threads and
    // a second unInit that there is no device.
    mDeathRecipient.clear();
    mDevice.clear();
  }
  if (recipient != nullptr) unlinkToDeath(recipient);
  closeISPDevice(device);
  {
    std::lock_guard<std::mutex> lock(mLock);
    mModule.clear();
    mClientCallback.clear();
  }
  ALOGD("unInit: X");
}

sp<isphal::IISPModule> HalInterface::module() {
  std::lock_guard<std::mutex> lock(mLock);
  return mModule;
}

// Copies the callback under the same lock as the device. Since unInit clears the device first and
// the callback later, a configure call that gets a device from here also gets its callback.
sp<isphal::IDevice> HalInterface::device(sp<isphal::ICallback>* callback) {
  std::lock_guard<std::mutex> lock(mLock);
  if (callback != nullptr) *callback = mClientCallback;
  return mDevice;
}

// Hands the device to the caller without storing it: init puts its own in mDevice, and another
// caller has to close the one it receives. With no module the argument is left untouched.
int HalInterface::openISPDevice(sp<isphal::IDevice>& device) {
  ALOGD("openISPDevice: E");
  sp<isphal::IISPModule> module = this->module();
  if (module == nullptr) return UNKNOWN_ERROR;
  isphal::Status status = isphal::Status::OK;
  // HIDL runs this lambda before openISPDevice returns, so capturing locals by reference is sound.
  // status has a meaning only once ret.isOk() is known to be true.
  Return<void> ret = module->openISPDevice([&](isphal::Status s, const sp<isphal::IDevice>& d) {
    status = s;
    device = d;
  });
  if (!ret.isOk()) {
    ALOGE("Transaction error in openISPDevice: %s", ret.description().c_str());
    return -EPIPE;
  }
  if (status != isphal::Status::OK) {
    ALOGE("openISPDevice failed. error: %d", static_cast<int32_t>(status));
    return UNKNOWN_ERROR;
  }
  ALOGD("openISPDevice: X");
  return OK;
}

// Works on the device passed in, not on mDevice, because unInit has already moved that one out of
// the field. A null device counts as closed and gives 0.
int HalInterface::closeISPDevice(const sp<isphal::IDevice>& device) {
  ALOGD("closeISPDevice: E");
  if (device != nullptr) {
    Return<void> ret = device->closeISPDevice();
    if (!ret.isOk()) {
      ALOGE("Transaction error in closeISPDevice from ISPDevice: %s", ret.description().c_str());
      return -EPIPE;
    }
  }
  ALOGD("closeISPDevice: X");
  return OK;
}

int HalInterface::linkToDeath(const sp<hidl_death_recipient>& recipient) {
  ALOGD("linkToDeath: E");
  sp<isphal::IISPModule> module = this->module();
  if (module == nullptr) return UNKNOWN_ERROR;
  // The cookie is the address of this object and comes back in serviceDied. It is a plain number
  // and keeps no reference to the object.
  Return<bool> ret = module->linkToDeath(recipient, reinterpret_cast<uint64_t>(this));
  if (!ret.isOk()) {
    ALOGE("Transaction error in linking to ISPModule death: %s", ret.description().c_str());
    return -EPIPE;
  }
  // Reading the bool out of a Return whose transaction failed aborts the process, so the isOk test
  // has to come first.
  if (!ret) {
    ALOGE("Unable to link to ISPModule death notifications");
    return UNKNOWN_ERROR;
  }
  ALOGD("linkToDeath: X");
  return OK;
}

// Must run while mModule is still set, and with the same recipient object that was linked.
int HalInterface::unlinkToDeath(const sp<hidl_death_recipient>& recipient) {
  ALOGD("unlinkToDeath: E");
  sp<isphal::IISPModule> module = this->module();
  if (module == nullptr) return UNKNOWN_ERROR;
  Return<bool> ret = module->unlinkToDeath(recipient);
  if (!ret.isOk()) {
    ALOGE("Transaction error in unlinking from ISPModule death: %s", ret.description().c_str());
    return -EPIPE;
  }
  if (!ret) {
    ALOGE("Unable to unlink from ISPModule death notifications");
    return UNKNOWN_ERROR;
  }
  ALOGD("unlinkToDeath: X");
  return OK;
}

int HalInterface::configureISPDevice(const isphal::ISPStreamConfiguration& config) {
  ALOGD("configureISPDevice: E");
  sp<isphal::ICallback> callback;
  sp<isphal::IDevice> device = this->device(&callback);
  if (device == nullptr) {
    ALOGE("configureISPDevice failed. Null IspDevice");
    return UNKNOWN_ERROR;
  }
  // The callback travels with the configuration; results of later requests arrive through it on
  // the service's threads.
  Return<isphal::Status> ret = device->configureISPDevice(config, callback);
  if (!ret.isOk()) {
    ALOGE("Transaction error in configureISPDevice: %s", ret.description().c_str());
    return -EPIPE;
  }
  const isphal::Status status = ret;
  if (status != isphal::Status::OK) {
    ALOGE("configureISPDevice failed. error: %s", isphal::toString(status).c_str());
    return UNKNOWN_ERROR;
  }
  ALOGD("configureISPDevice: X");
  return OK;
}

int HalInterface::processImageRequests(const std::vector<isphal::ISPRequest>& requests) {
  ALOGD("processImageRequests: E");
  sp<isphal::IDevice> device = this->device();
  if (device == nullptr) {
    ALOGE("processImageRequests failed. Null IspDevice");
    return UNKNOWN_ERROR;
  }
  // Copies the requests into the HIDL vector type. An OK answer covers the handing over of the
  // batch, while each request's own result comes later through the callback.
  hidl_vec<isphal::ISPRequest> hidlRequests(requests);
  Return<isphal::Status> ret = device->processImgRequest(hidlRequests);
  if (!ret.isOk()) {
    ALOGE("Transaction error in processImgRequest: %s", ret.description().c_str());
    return -EPIPE;
  }
  const isphal::Status status = ret;
  if (status != isphal::Status::OK) {
    ALOGE("processImgRequest failed. error: %s", isphal::toString(status).c_str());
    return UNKNOWN_ERROR;
  }
  ALOGD("processImageRequests: X");
  return OK;
}

// Packs the capture parameters into a metadata blob and sends it as the query. frameCount and
// settings are written inside the answer's lambda, so a call refused for want of a device leaves
// both as they were.
int HalInterface::queryFeatureSetting(int cameraId, int iso, long exposureTime, int tuningHint,
                                      int& frameCount, bool /*isQuickShot*/,
                                      std::vector<isphal::FeatureSetting>& settings) {
  ALOGD("queryFeatureSetting: E");
  sp<isphal::IDevice> device = this->device();
  if (device == nullptr) {
    ALOGE("queryFeatureSetting failed. Null IspDevice");
    return UNKNOWN_ERROR;
  }
  std::vector<uint8_t> blob;
  initial_isp_metadata_vector(blob, 5);
  // Each entry is read from an address with a byte count, so the values are first put in variables
  // of exactly that width. The exposure needs 64 bits: 33000000000, for example, doesn't fit in
  // 32.
  int32_t iso32 = iso;
  int64_t exposure64 = exposureTime;
  int32_t hint32 = tuningHint;
  int32_t camera32 = cameraId;
  add_isp_metadata_entry(blob, kTagSensorSensitivity, ISP_METADATA_TYPE_INT32, &iso32, 4, nullptr);
  add_isp_metadata_entry(blob, kTagSensorExposureTime, ISP_METADATA_TYPE_INT64, &exposure64, 8,
                         nullptr);
  add_isp_metadata_entry(blob, kTagIspTuningHint, ISP_METADATA_TYPE_INT32, &hint32, 4, nullptr);
  add_isp_metadata_entry(blob, kTagCameraId, ISP_METADATA_TYPE_INT32, &camera32, 4, nullptr);

  isphal::Status status = isphal::Status::OK;
  Return<void> ret = device->queryFeatureSetting(
      hidl_vec<uint8_t>(blob),
      [&](isphal::Status s, int32_t count, const hidl_vec<isphal::FeatureSetting>& answer) {
        status = s;
        frameCount = count;
        // The answer belongs to the transport and is valid just during the lambda, hence the copy.
        settings.assign(answer.begin(), answer.end());
      });
  if (!ret.isOk()) {
    ALOGE("Transaction error in queryFeatureSetting: %s", ret.description().c_str());
    return -EPIPE;
  }
  if (status != isphal::Status::OK) {
    ALOGE("queryFeatureSetting failed. error: %d", static_cast<int32_t>(status));
    return UNKNOWN_ERROR;
  }
  ALOGD("queryFeatureSetting: X");
  return OK;
}

}  // namespace android
