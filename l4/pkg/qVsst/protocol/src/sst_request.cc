// Encoding and decoding of storage requests and replies.
#include "sst_request.h"

#include <cstring>

namespace {

// Translates storage requests and replies to and from device-message bytes. The client side builds
// and reads an unpacked dev_msg, the server side the packed dev_pck. Each capability takes 4 bytes
// from the room for data, and both encoders refuse what no longer fits. The decoders copy no
// payload: their results point into the caller's message, which must outlive them.
size_t dev_data_room(unsigned caps) { return DEV_MSG_MAX_DATA - 4u * caps; }

}  // namespace

int sst_encode_request(dev_msg *msg, uint8_t caps, uint8_t opcode, uint8_t level, const void *payload,
                       size_t len) {
  if (!msg || caps > DEV_MSG_MAX_SELECTORS || (len && !payload)) return -22;
  if (sizeof(sst_req_head) + len > dev_data_room(caps)) return -22;
  // Clearing the whole message keeps stale bytes out of the fields not set below.
  std::memset(msg, 0, sizeof *msg);
  msg->head.n = caps;
  msg->body.len = uint8_t(sizeof(sst_req_head) + len);
  msg->body.data[0] = opcode;
  msg->body.data[1] = level;
  if (len) std::memcpy(msg->body.data + sizeof(sst_req_head), payload, len);
  return 0;
}

int sst_decode_reply(const dev_msg *msg, sst_reply *out) {
  if (!msg || !out || msg->body.len < sizeof(sst_reply_head)) return SST_E_NO_REPLY;
  sst_reply_head h;
  std::memcpy(&h, msg->body.data, sizeof h);
  out->opcode = h.opcode;
  out->status = h.status;
  out->caps = msg->head.n & DEV_MSG_COUNT_MASK;
  out->payload = msg->body.data + sizeof h;
  out->payload_len = msg->body.len - sizeof h;
  return 0;
}

int sst_decode_request(const dev_pck *pck, sst_request *out) {
  if (!pck || !out) return -22;
  uint8_t len = pck->b[1];
  if (len < sizeof(sst_req_head)) return -22;
  // An overlong length byte is cut rather than refused, which bounds payload_len. The packed
  // request 0003214020 gives opcode 0x21, level 0x40 and one payload byte, 0x20.
  if (len > DEV_MSG_MAX_DATA) len = DEV_MSG_MAX_DATA;
  out->header = pck->b[0];
  out->opcode = pck->b[2];
  out->level = pck->b[3];
  out->payload = pck->b + 2 + sizeof(sst_req_head);
  out->payload_len = len - sizeof(sst_req_head);
  return 0;
}

int sst_encode_reply(dev_pck *pck, uint8_t header, uint8_t opcode, int32_t status, const void *payload,
                     size_t len) {
  unsigned caps = header & DEV_MSG_COUNT_MASK;
  if (!pck || (len && !payload) || sizeof(sst_reply_head) + len > dev_data_room(caps)) return -22;
  sst_reply_head h{opcode, status};
  // Selectors of the answered capabilities are filled in by the sender.
  uint8_t *d = pck->b + 1 + 4 * caps;
  pck->b[0] = header;
  // The length byte follows the selectors: with one capability it sits at b[5], the opcode at b[6]
  // and the status from b[7].
  d[0] = uint8_t(sizeof h + len);
  std::memcpy(d + 1, &h, sizeof h);
  if (len) std::memcpy(d + 1 + sizeof h, payload, len);
  return 0;
}

uint8_t sst_payload_u8(const uint8_t *p, size_t len, size_t off) { return off < len ? p[off] : 0; }

uint32_t sst_payload_u32(const uint8_t *p, size_t len, size_t off) {
  uint32_t v = 0;
  // A field cut off by the payload's end keeps the bytes it has: 34 12 alone reads as 0x1234.
  for (unsigned i = 0; i < 4; ++i) v |= uint32_t(sst_payload_u8(p, len, off + i)) << (8 * i);
  return v;
}
