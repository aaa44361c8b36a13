// MGF1, the mask generation function of RSA's OAEP and PSS encodings
// (RFC 8017 B.2.1).
#ifndef QV_CRYPTO_PUBKEY_MGF1_H
#define QV_CRYPTO_PUBKEY_MGF1_H

#include <stddef.h>
#include <stdint.h>

#include "crypto/digest/digest_kind.h"

namespace qv::rsa {

// dst ^= MGF1(seed), dstlen bytes of it, with the digest kind.
void Mgf1Mask(digest::Kind kind, uint8_t *dst, size_t dstlen, const uint8_t *seed,
              size_t seedlen);

}  // namespace qv::rsa

#endif
