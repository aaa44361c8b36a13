// initMetadata: the settings blob of one ISP request.
#define LOG_TAG "IspHal"

#include <log/log.h>
#include <qrnisp/isp_metadata.h>

#include "hal_interface.h"
#include "isp_metadata_tags.h"

using namespace android;

// Collects the entries in a local vector and replaces settings with it at the end. The order of
// the blocks is the order of the entries in the blob, which the tests compare, so moving a block
// changes the result. The visibility attribute exports the function even when the library hides
// its symbols by default.
__attribute__((visibility("default"))) void initMetadata(hardware::hidl_vec<uint8_t>& settings,
                                                         int tuningHint, int flipMode,
                                                         const int* cropRegion, int orientation,
                                                         int remosaic) {
  std::vector<uint8_t> blob;
  initial_isp_metadata_vector(blob, 6);
  if (tuningHint >= 0) {
    int32_t hint = tuningHint;
    add_isp_metadata_entry(blob, kTagIspTuningHint, ISP_METADATA_TYPE_INT32, &hint, 4, nullptr);
    ALOGD("initMetadata: ispTuningHint=%d vendorTag=0x%x", tuningHint, kTagIspTuningHint);
  }
  // Written without a condition, so the blob holds at least this entry, whatever its value.
  int32_t flip = flipMode;
  add_isp_metadata_entry(blob, kTagFlipMode, ISP_METADATA_TYPE_INT32, &flip, 4, nullptr);
  ALOGD("initMetadata: flipMode=%d vendorTag=0x%x", flipMode, kTagFlipMode);
  if (cropRegion != nullptr) {
    // Reads four integers, so a pointer that isn't null must point to at least that many.
    int32_t crop[4] = {cropRegion[0], cropRegion[1], cropRegion[2], cropRegion[3]};
    add_isp_metadata_entry(blob, kTagScalerCropRegion, ISP_METADATA_TYPE_INT32, crop, sizeof(crop),
                           nullptr);
    ALOGD("initMetadata: add crop region %d,%d,%d,%d", crop[0], crop[1], crop[2], crop[3]);
  }
  // Tests for exactly 1; other values, such as 2, add no entry.
  if (remosaic == 1) {
    int32_t value = remosaic;
    add_isp_metadata_entry(blob, kTagRemosaic, ISP_METADATA_TYPE_INT32, &value, 4, nullptr);
    ALOGD("initMetadata: remosaic=%d vendorTag=0x%x", remosaic, kTagRemosaic);
  }
  ALOGD("initMetadata: not define tolvek raw deepdusk");
  ALOGD("initMetadata orientation=%d", orientation);
  if (orientation >= 0) {
    int32_t value = orientation;
    add_isp_metadata_entry(blob, kTagJpegOrientation, ISP_METADATA_TYPE_INT32, &value, 4, nullptr);
  }
  settings = blob;
}
