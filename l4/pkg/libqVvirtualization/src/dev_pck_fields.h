// Field access of the packed device message; every reader and writer of
// its bytes goes through here.
#pragma once

#include <tvm_dev_msg.h>

#include <cstring>

namespace taskvm {

inline unsigned pck_count(dev_pck const &p) { return p.b[0] & DEV_MSG_COUNT_MASK; }
inline unsigned pck_len_at(unsigned n) { return 1 + 4 * n; }
inline unsigned pck_data_at(unsigned n) { return 2 + 4 * n; }
inline unsigned pck_len(dev_pck const &p) { return p.b[pck_len_at(pck_count(p))]; }
// The header of tvm_reply's refusal: ten capabilities named, no reply flag.
constexpr uint8_t kRefusalHeader = 0x0A;

// 4n + L + 2 <= 200.
inline bool pck_fits(unsigned n, unsigned len) { return 4 * n + len + 2 <= DEV_PCK_SIZE; }

inline uint32_t pck_sel(dev_pck const &p, unsigned k) {
  uint8_t const *s = &p.b[1 + 4 * k];
  return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24;
}
inline void pck_set_sel(dev_pck &p, unsigned k, uint32_t v) {
  uint8_t *s = &p.b[1 + 4 * k];
  for (int i = 0; i < 4; ++i) s[i] = uint8_t(v >> (8 * i));
}

}  // namespace taskvm
