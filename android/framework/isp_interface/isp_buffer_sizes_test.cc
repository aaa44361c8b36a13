// Output buffer sizes from static metadata, the YUV format list, bits per
// input pixel and the tuning hint map, each as a table.
#include "isp_buffer_sizes.h"

#include <gtest/gtest.h>

#include "isp_class_info.h"

namespace {

using android::CameraMetadata;

TEST(IspBufferSizes, JpegSize) {
  CameraMetadata withMax;
  const int32_t max = 5000000;
  withMax.update(0x70008, &max, 1);
  CameraMetadata empty;
  // 5000000 + 262152 with the entry; without it, 4000 x 3000 x 2 = 24000000.
  EXPECT_EQ(android::getJpegBufferSize(&withMax, 4000, 3000), 5262152);
  EXPECT_EQ(android::getJpegBufferSize(&empty, 4000, 3000), 24000000);
  EXPECT_EQ(android::getJpegBufferSize(nullptr, 640, 480), 614400);
}

TEST(IspBufferSizes, HeicSizeCountsSegmentsFromOneToSixteen) {
  // The part that doesn't depend on the segments, 18000008. Rows -1, 0 and 1 all count one
  // segment, while 20 and 255 are both held at 16.
  const int base = 8 + 4000 * 3000 * 3 / 2;
  struct Case {
    int segments;  // -1: no entry
    int expected;
  } cases[] = {
      {-1, 65537 + base}, {0, 65537 + base}, {1, 65537 + base},
      {3, 3 * 65537 + base}, {16, 16 * 65537 + base}, {20, 16 * 65537 + base},
      {255, 16 * 65537 + base},
  };
  for (const Case& c : cases) {
    CameraMetadata metadata;
    if (c.segments >= 0) {
      // The entry is a byte, so 255 is the largest count it can carry.
      const uint8_t n = static_cast<uint8_t>(c.segments);
      metadata.update(0x1D0001, &n, 1);
    }
    EXPECT_EQ(android::getHeicBufferSize(&metadata, 4000, 3000), c.expected) << c.segments;
  }
}

TEST(IspBufferSizes, PossiblyYuvFormats) {
  for (int format : {1, 2, 3, 4, 5, 22, 32, 33, 34, 36, 37, 43, 0x20203859, 0x20363159}) {
    EXPECT_FALSE(android::isPossiblyYUV(format)) << format;
  }
  // 0x100 isn't in the function's list and so takes its default; 35 is 0x23 again in decimal.
  for (int format : {0x11, 0x23, 0x32315659, 35, 38, 0x100}) {
    EXPECT_TRUE(android::isPossiblyYUV(format)) << format;
  }
}

TEST(IspBufferSizes, BitsPerPixelAndTuningHints) {
  // The values nativeClassInit reads from ImageFormat.
  android::gImageFormat = {0x11, 0x23, 0x20};
  EXPECT_EQ(getBitsPerPixel(0x11), 12);
  EXPECT_EQ(getBitsPerPixel(0x23), 12);
  EXPECT_EQ(getBitsPerPixel(0x20), 16);
  EXPECT_EQ(getBitsPerPixel(0x25), 12);
  // 3 lies between accepted values and still maps to 0, so the accepted hints are single values
  // and not a range.
  const struct {
    int hint, expected;
  } hints[] = {{1, 1}, {2, 2}, {4, 4}, {0, 0}, {3, 0}, {5, 0}, {-1, 0}};
  for (const auto& h : hints) EXPECT_EQ(mapToHalTuningHint(h.hint), h.expected) << h.hint;
}

}  // namespace
