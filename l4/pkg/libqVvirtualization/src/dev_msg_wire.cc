/*
 * Converts between message bytes and 32-bit words in the message registers by shifts, so the
 * layout depends neither on byte order nor on register width; wire_get_data reads through
 * wire_byte and so inherits its bounds.
 */
#include "dev_msg_wire.h"

#include <l4/sys/types.h>

#include <cstring>

namespace taskvm {

unsigned wire_put(l4_utcb_t *u, uint8_t header, uint8_t len, uint8_t const *data) {
  uint8_t bytes[kWireBytes] = {};
  bytes[0] = header;
  bytes[1] = len;
  unsigned count = 2 + len;
  // The length byte keeps its value when data is cut: len 255 gives a count of 257, reduced to
  // 252, so 250 data bytes are carried.
  if (count > kWireBytes) count = kWireBytes;
  std::memcpy(&bytes[2], data, count - 2);
  unsigned words = (count + 3) / 4;
  for (unsigned i = 0; i < words; ++i) {
    uint8_t const *b = &bytes[4 * i];
    u->mrs.mr[i] = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
  return words ? words : 1;
}

uint8_t wire_byte(l4_utcb_t const *u, unsigned k, unsigned words) {
  if (k >= kWireBytes || k / 4 >= words) return 0;
  return uint8_t(uint32_t(u->mrs.mr[k / 4]) >> (8 * (k % 4)));
}

void wire_get_data(l4_utcb_t const *u, unsigned words, unsigned len, uint8_t *out) {
  for (unsigned i = 0; i < len; ++i) out[i] = wire_byte(u, 2 + i, words);
}

void wire_put_map_item(l4_utcb_t *u, unsigned pos, uint32_t sel) {
  u->mrs.mr[pos] = 0xE8;  // map item
  u->mrs.mr[pos + 1] = l4_obj_fpage(sel, 0, L4_CAP_FPAGE_RWSD).raw;
}

}  // namespace taskvm
