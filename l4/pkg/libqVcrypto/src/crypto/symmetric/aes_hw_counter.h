// The 128-bit big-endian counter block as two 64-bit halves, as the
// AES-instruction counter paths step it.
#ifndef QV_CRYPTO_AES_HW_COUNTER_H
#define QV_CRYPTO_AES_HW_COUNTER_H

#include <stdint.h>
#include <string.h>

namespace qv::aes {

inline uint64_t LoadBe64(const uint8_t *p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

inline void StoreBe64(uint8_t *p, uint64_t v) {
  v = __builtin_bswap64(v);
  memcpy(p, &v, 8);
}

}  // namespace qv::aes

#endif
