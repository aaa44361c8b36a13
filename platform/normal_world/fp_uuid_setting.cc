#include "fp_uuid_setting.h"

#include <cstdlib>
#include <cstring>

namespace {

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int fp_uuid_record(uint8_t out[16]) {
  const char *text = std::getenv("NW_FP_UUID");
  if (!text) {
    for (unsigned i = 0; i < 16; ++i) out[i] = uint8_t(0xA0 + i);
    return 0;
  }
  if (std::strlen(text) != 32) return -1;
  uint8_t bytes[16];
  for (unsigned i = 0; i < 16; ++i) {
    const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return -1;
    bytes[i] = uint8_t(hi << 4 | lo);
  }
  // time-low (4), time-mid (2) and time-high (2) are little-endian in the
  // TEE's record; the eight clock-sequence-and-node bytes keep their order.
  const uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (unsigned i = 0; i < 16; ++i) out[i] = bytes[order[i]];
  return 0;
}
