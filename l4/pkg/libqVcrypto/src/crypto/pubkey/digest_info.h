// The DER DigestInfo of each digest, up to the digest's value: what a
// PKCS#1 v1.5 signature block carries in front of the hash. One table for
// every RSA signer and verifier of the library.
#ifndef QV_CRYPTO_PUBKEY_DIGEST_INFO_H
#define QV_CRYPTO_PUBKEY_DIGEST_INFO_H

#include <stddef.h>
#include <stdint.h>

#include "crypto/digest/digest_kind.h"

namespace qv::rsa {

// SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING header } of the kind, or
// null with *len 0 for a digest without one here (SM3).
const uint8_t *DigestInfoPrefix(digest::Kind kind, size_t *len);

// The content bytes of the kind's OID (inside the prefix), or null with
// *len 0.
const uint8_t *DigestOid(digest::Kind kind, size_t *len);

}  // namespace qv::rsa

#endif
