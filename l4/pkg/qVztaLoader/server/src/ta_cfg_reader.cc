/*
 * Steps through a segment's records by the size each one carries, parsing configuration records
 * into a local copy that reaches the caller only when the whole walk succeeds.
 */
#include "ta_cfg_reader.h"

#include <string.h>

namespace ZtaLoader {
namespace {

enum : size_t { kRecordHeader = 8 };

uint32_t load32(uint8_t const *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

}  // namespace

int read_ta_cfg_segment(uint8_t const *seg, size_t size, ta_cfg *cfg) {
  ta_cfg last;
  int found = 0;
  size_t pos = 0;
  while (pos < size) {
    size_t left = size - pos;
    if (left < kRecordHeader) {
      // Room for a type word only: the end marker ends the walk.
      if (left >= 4 && load32(seg + pos) == ZTA_AUX_END) break;
      return -22;
    }
    uint32_t type = load32(seg + pos);
    uint32_t rsize = load32(seg + pos + 4);
    if (type == ZTA_AUX_END || rsize == 0) break;
    if (rsize < kRecordHeader || rsize > left) return -22;
    if (type == TA_CFG_RECORD_TYPE) {
      if (ta_cfg_from_record(seg + pos, rsize, &last) != 0) return -22;
      ++found;
    }
    // rsize is between 8 and left here, so each step advances and pos cannot pass size, which
    // keeps size - pos from wrapping.
    pos += rsize;
  }
  if (found) memcpy(cfg, &last, sizeof(last));
  return found;
}

}  // namespace ZtaLoader
