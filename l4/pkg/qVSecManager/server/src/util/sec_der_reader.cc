#include "sec_der_reader.h"

int der_read_element(const uint8_t **cursor, uint32_t *remaining, uint32_t *tag, uint32_t *len,
                     const uint8_t **value) {
  if (cursor == nullptr || *cursor == nullptr || remaining == nullptr || tag == nullptr ||
      len == nullptr || value == nullptr)
    return -1;
  const uint8_t *p = *cursor;
  uint32_t left = *remaining;
  if (left < 1) return -1;
  uint32_t t = *p++;
  --left;
  if ((t & 0x1F) == 0x1F) {
    if (left < 1) return -1;
    t = t << 8 | *p++;
    --left;
  }
  if (left < 1) return -1;
  const uint8_t first = *p++;
  --left;
  uint32_t n = first;
  if (first >= 0x80) {
    const uint32_t count = first & 0x7F;
    // 0x80 is the indefinite form, which DER forbids; a length of more than
    // four bytes cannot describe anything in memory here.
    if (count == 0 || count > 4) return -2;
    if (left < count) return -1;
    n = 0;
    for (uint32_t i = 0; i < count; ++i) n = n << 8 | *p++;
    left -= count;
  }
  if (n > left) return -2;
  *tag = t;
  *len = n;
  *value = p;
  *cursor = p + n;
  *remaining = left - n;
  return 0;
}
