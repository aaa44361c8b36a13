/*
 * Serves images already wholly in memory, where a segment is simply a pointer at its offset.
 */
#include "ta_image_record.h"

namespace ZtaLoader {

ta_cfg read_image_ta_cfg(uint8_t const *image, size_t size) {
  size_t page = size < kPageSize ? size : size_t(kPageSize);
  return read_image_ta_cfg(image, page, size, [image](uint32_t offset, uint32_t, auto &&use) {
    use(image + offset);
  });
}

}  // namespace ZtaLoader
