// Derives output buffer sizes from the camera's static metadata and answers small questions about
// pixel formats and tuning hints. Each size function looks up one metadata entry, checks its type
// and count, and falls back on a default when the entry doesn't fit. The other functions map fixed
// values and keep no state. getBitsPerPixel compares against the shared gImageFormat, which has to
// be filled in before the call.
#define LOG_TAG "IspInterface_JNI"

#include "isp_buffer_sizes.h"

#include <stdint.h>

#include <log/log.h>
#include <system/graphics.h>

#include "isp_class_info.h"
#include "isp_metadata_tags.h"

namespace android {

namespace {
constexpr int kJpegBlobHeaderRoom = 262152;  // 0x40008
constexpr int kHeicSegmentBytes = 65537;
constexpr int kHeicMaxSegments = 16;
}  // namespace

const char* SurfaceTypeName(int type) {
  switch (type) {
    case SURFACE_JPEG: return "jpeg";
    case SURFACE_YUV: return "yuv";
    case SURFACE_TUNING: return "tuning";
    case SURFACE_HEIF: return "heif";
    default: return "unknown";
  }
}

int getJpegBufferSize(const CameraMetadata* metadata, int width, int height) {
  camera_metadata_ro_entry_t entry;
  if (metadata != nullptr) entry = metadata->find(kTagJpegMaxSize);
  // The type is checked because data is a union: i32 may be read just for an INT32 entry.
  if (entry.count == 0 || entry.type != TYPE_INT32) {
    ALOGE("%s: Can't find maximum JPEG size in static metadata!", __FUNCTION__);
    return width * height * 2;
  }
  // A maximum of 5000000 gives 5000000 + 262152 = 5262152.
  const int size = entry.data.i32[0] + kJpegBlobHeaderRoom;
  ALOGD("%s: size = %d", __FUNCTION__, size);
  return size;
}

int getHeicBufferSize(const CameraMetadata* metadata, int width, int height) {
  int segments = 0;
  camera_metadata_ro_entry_t entry;
  if (metadata != nullptr) entry = metadata->find(kTagHeicMaxAppSegments);
  if (entry.count > 0 && entry.type == TYPE_BYTE) segments = entry.data.u8[0];
  // The entry is one byte, 0 to 255. Values over 16 are cut to 16 and 0 becomes 1, so 3 segments
  // at 4000 x 3000 give 196611 + 8 + 18000000 = 18196619.
  if (segments > kHeicMaxSegments) segments = kHeicMaxSegments;
  if (segments == 0) segments = 1;
  // Computed in 64 bits so that width x height x 3 doesn't overflow before it is halved; the sum
  // must still fit an int.
  const int64_t size = int64_t{segments} * kHeicSegmentBytes + 8 +
                       (int64_t{width} * height * 3) / 2;
  return static_cast<int>(size);
}

bool isPossiblyYUV(int format) {
  switch (format) {
    case HAL_PIXEL_FORMAT_RGBA_8888:
    case HAL_PIXEL_FORMAT_RGBX_8888:
    case HAL_PIXEL_FORMAT_RGB_888:
    case HAL_PIXEL_FORMAT_RGB_565:
    case HAL_PIXEL_FORMAT_BGRA_8888:
    case HAL_PIXEL_FORMAT_RGBA_FP16:
    case HAL_PIXEL_FORMAT_RAW16:
    case HAL_PIXEL_FORMAT_BLOB:
    case HAL_PIXEL_FORMAT_IMPLEMENTATION_DEFINED:
    case HAL_PIXEL_FORMAT_RAW_OPAQUE:
    case HAL_PIXEL_FORMAT_RAW10:
    case HAL_PIXEL_FORMAT_RGBA_1010102:
    case HAL_PIXEL_FORMAT_Y8:
    case HAL_PIXEL_FORMAT_Y16:
      return false;
    // Formats not listed above count as possible YUV, vendor ones included, so a new format that
    // isn't YUV needs a case of its own.
    default:
      return true;
  }
}

}  // namespace android

using namespace android;

__attribute__((visibility("default"))) int getBitsPerPixel(int format) {
  if (format == gImageFormat.nv21 || format == gImageFormat.yuv420888) return 12;
  if (format == gImageFormat.rawSensor) return 16;
  return 12;
}

__attribute__((visibility("default"))) int mapToHalTuningHint(int hint) {
  switch (hint) {
    case 1:
    case 2:
    case 4:
      return hint;
    default:
      // Reached by 0 and 3 as well, so even a plain 0 logs this warning.
      ALOGW("unexpected tuning hint: %d", hint);
      return 0;
  }
}
