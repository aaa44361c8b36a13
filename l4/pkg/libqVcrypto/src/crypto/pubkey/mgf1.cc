/*
 * XORs a mask over dst, made by hashing the seed with a four-byte big-endian block counter.
 */
#include "crypto/pubkey/mgf1.h"

#include "core/secure_wipe.h"

namespace qv::rsa {

void Mgf1Mask(digest::Kind kind, uint8_t *dst, size_t dstlen, const uint8_t *seed,
              size_t seedlen) {
  const size_t h = digest::Size(kind);
  uint8_t block[digest::kMaxSize];
  for (uint32_t counter = 0; dstlen != 0; ++counter) {
    const uint8_t c[4] = {static_cast<uint8_t>(counter >> 24), static_cast<uint8_t>(counter >> 16),
                          static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
    digest::DigestOf(kind, {{seed, seedlen}, {c, 4}}, block);
    // The last block may be cut short: with h = 32 and dstlen = 40 the passes cover 32 and 8
    // bytes.
    const size_t n = dstlen < h ? dstlen : h;
    for (size_t i = 0; i < n; ++i) dst[i] ^= block[i];
    dst += n;
    dstlen -= n;
  }
  SecureWipe(block, sizeof block);
}

}  // namespace qv::rsa
