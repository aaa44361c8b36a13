// Comparison of secret-dependent bytes whose time does not tell where they
// differ.
#ifndef QV_CRYPTO_CONSTANT_TIME_H
#define QV_CRYPTO_CONSTANT_TIME_H

#include <stddef.h>
#include <stdint.h>

namespace qv {

// OR of the byte differences: 0 when equal, without an early exit.
inline uint8_t Differs(const uint8_t *a, const uint8_t *b, size_t len) {
  uint8_t d = 0;
  for (size_t i = 0; i < len; ++i) d |= static_cast<uint8_t>(a[i] ^ b[i]);
  return d;
}

}  // namespace qv

#endif
