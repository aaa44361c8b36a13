// Sizes and format facts the bridge derives for its streams.
#pragma once

#include <camera/CameraMetadata.h>

namespace android {

// Kinds of output Surface; the conversion formats use the same numbers.
enum SurfaceType { SURFACE_JPEG = 0, SURFACE_YUV = 1, SURFACE_TUNING = 2, SURFACE_HEIF = 4 };
const char* SurfaceTypeName(int type);

// The JPEG maximum size of the static metadata + 262152, or width x
// height x 2 when the metadata has none.
int getJpegBufferSize(const CameraMetadata* metadata, int width, int height);
// Application segments (1 to 16) x 65537 + 8 + width x height x 3 / 2.
int getHeicBufferSize(const CameraMetadata* metadata, int width, int height);
// Whether a HAL pixel format may be a YUV one (lockable as YCbCr).
bool isPossiblyYUV(int format);

}  // namespace android

// Bits per pixel of an input format: 16 for RAW_SENSOR, 12 otherwise.
int getBitsPerPixel(int format);
// Capture feature type to ISP tuning hint: 1, 2 and 4 as they are, else 0.
int mapToHalTuningHint(int hint);
