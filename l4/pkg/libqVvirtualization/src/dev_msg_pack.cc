// Packing and unpacking of device and virtual-com messages.
#include <tvm_dev_msg.h>

#include <algorithm>
#include <cstring>

#include "dev_pck_fields.h"

using namespace taskvm;

namespace {

// Header byte, n selectors, L, and as much of the data as the buffer holds.
// The length byte stays L: a record that does not fit is refused by the
// send calls, and nothing is written past the buffer.
void pack(uint8_t header, uint32_t const *sel, uint8_t len, uint8_t const *data, dev_pck *out) {
  unsigned n = header & DEV_MSG_COUNT_MASK;
  out->b[0] = header;
  std::memcpy(&out->b[1], sel, 4 * n);
  out->b[pck_len_at(n)] = len;
  unsigned room = DEV_PCK_SIZE - pck_data_at(n);
  std::memcpy(&out->b[pck_data_at(n)], data, std::min<unsigned>(len, room));
}

// The data length that the packed buffer really holds.
unsigned held_len(dev_pck const &p) {
  unsigned n = pck_count(p);
  return std::min<unsigned>(pck_len(p), DEV_PCK_SIZE - pck_data_at(n));
}

}  // namespace

extern "C" {

int assemble_dev_msg(dev_msg msg, dev_pck *out) {
  if (!out) return 1;
  uint8_t header = uint8_t((msg.head.flags & DEV_MSG_FLAGS_MASK) | (msg.head.n & DEV_MSG_COUNT_MASK));
  uint32_t sel[16];
  std::memcpy(sel, &msg.head.sel, sizeof sel);
  pack(header, sel, msg.body.len, msg.body.data, out);
  return 0;
}

int disassemble_dev_msg(void *head_part, void *body_part, dev_pck pck) {
  auto *head = static_cast<uint8_t *>(head_part);
  auto *body = static_cast<uint8_t *>(body_part);
  unsigned n = pck_count(pck);
  head[offsetof(dev_msg_head, flags)] = pck.b[0] & DEV_MSG_FLAGS_MASK;
  head[offsetof(dev_msg_head, n)] = uint8_t(n);
  std::memcpy(head + offsetof(dev_msg_head, sel), &pck.b[1], 4 * n);
  unsigned len = held_len(pck);
  body[offsetof(dev_msg_body, len)] = uint8_t(len);
  std::memcpy(body + offsetof(dev_msg_body, data), &pck.b[pck_data_at(n)], len);
  return 0;
}

int assemble_vcom_pck(vcom_msg msg, dev_pck *out) {
  if (!out) return 1;
  uint32_t sel[16];
  std::memcpy(sel, &msg.sel, sizeof sel);
  pack(msg.header, sel, msg.len, msg.data, out);
  return 0;
}

int disassemble_vcom_pck(dev_pck pck, vcom_msg *out) {
  if (!out) return 1;
  unsigned n = pck_count(pck);
  out->header = pck.b[0];
  std::memcpy(reinterpret_cast<uint8_t *>(out) + offsetof(vcom_msg, sel), &pck.b[1], 4 * n);
  unsigned len = held_len(pck);
  out->len = uint8_t(len);
  std::memcpy(out->data, &pck.b[pck_data_at(n)], len);
  return 0;
}

}  // extern "C"
