// Metadata tags the ISP bridge puts into settings blobs or reads from query
// results.
#pragma once

#include <stdint.h>

namespace android {

inline constexpr uint32_t kTagIspTuningHint = 0x800B000E;
inline constexpr uint32_t kTagFlipMode = 0x800B0003;
inline constexpr uint32_t kTagRemosaic = 0x800B000B;
inline constexpr uint32_t kTagTuningIndex = 0x800B0011;
inline constexpr uint32_t kTagCameraId = 0x800A000E;
inline constexpr uint32_t kTagScalerCropRegion = 0x000D0000;
inline constexpr uint32_t kTagJpegOrientation = 0x00070003;
inline constexpr uint32_t kTagSensorSensitivity = 0x000E0002;
inline constexpr uint32_t kTagSensorExposureTime = 0x000E0000;

// Static metadata entries the buffer sizes come from.
inline constexpr uint32_t kTagJpegMaxSize = 0x00070008;
inline constexpr uint32_t kTagHeicMaxAppSegments = 0x001D0001;

}  // namespace android
