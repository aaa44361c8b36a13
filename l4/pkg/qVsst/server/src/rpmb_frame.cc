// RPMB frame fields and their MAC.
#include "rpmb_frame.h"

#include <ps_digest.h>

#include <cstring>
#include <vector>

namespace sst::rpmb {

namespace {

// Packs and unpacks a frame's big-endian number fields and computes or checks the HMAC-SHA256 over
// a run of frames. A sender stores nonce, data and fields first and calls frames_mac last, because
// a later change to the covered bytes would invalidate the MAC. A receiver unpacks with fields,
// but may believe the values only once mac_matches has succeeded.
void put_be(uint8_t *p, uint32_t v, unsigned n) {
  // The highest byte goes first: 0x0102 with n = 2 is stored as 01 02.
  for (unsigned i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * (n - 1 - i)));
}

uint32_t get_be(uint8_t const *p, unsigned n) {
  uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

void set_fields(rpmb_frame *f, Fields const &v) {
  put_be(f->write_counter, v.counter, 4);
  put_be(f->address, v.address, 2);
  put_be(f->block_count, v.count, 2);
  put_be(f->result, v.result, 2);
  put_be(f->req_resp, v.type, 2);
}

Fields fields(rpmb_frame const &f) {
  Fields v;
  v.counter = get_be(f.write_counter, 4);
  v.address = uint16_t(get_be(f.address, 2));
  v.count = uint16_t(get_be(f.block_count, 2));
  v.result = uint16_t(get_be(f.result, 2));
  v.type = uint16_t(get_be(f.req_resp, 2));
  return v;
}

int frames_mac(uint8_t const key[RPMB_KEY_SIZE], rpmb_frame const *frames, size_t n, uint8_t mac[32]) {
  if (!key || !frames || n == 0) return -1;
  // The spans are joined so that two frames give one MAC over both, not one each.
  std::vector<uint8_t> span(n * RPMB_MAC_SPAN);
  for (size_t i = 0; i < n; ++i) std::memcpy(&span[i * RPMB_MAC_SPAN], frames[i].data, RPMB_MAC_SPAN);
  psSize_t key_len = 0;
  int r = psHmacSha2(key, RPMB_KEY_SIZE, span.data(), uint32_t(span.size()), mac, nullptr, &key_len, 32);
  return r == 0 ? 0 : -1;
}

bool mac_matches(uint8_t const key[RPMB_KEY_SIZE], rpmb_frame const *frames, size_t n) {
  uint8_t mac[32];
  // This also turns away n == 0, before frames[n - 1] below is formed.
  if (frames_mac(key, frames, n, mac) != 0) return false;
  // Constant time: a forger learns nothing from how long the check took.
  uint8_t diff = 0;
  for (size_t i = 0; i < sizeof mac; ++i) diff |= uint8_t(mac[i] ^ frames[n - 1].key_mac[i]);
  return diff == 0;
}

}  // namespace sst::rpmb
