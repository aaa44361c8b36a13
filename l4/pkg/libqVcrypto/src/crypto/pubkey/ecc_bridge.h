// The EC key record as mbed TLS group, point and scalar.
#ifndef QV_CRYPTO_PUBKEY_ECC_BRIDGE_H
#define QV_CRYPTO_PUBKEY_ECC_BRIDGE_H

#include <mbedtls/ecp.h>

#include "ps_pubkey.h"

namespace qv {

// An mbed TLS key pair (group, Q, d) freed on every path.
struct EcKeyPair {
  mbedtls_ecp_keypair kp;
  EcKeyPair() { mbedtls_ecp_keypair_init(&kp); }
  ~EcKeyPair() { mbedtls_ecp_keypair_free(&kp); }
  EcKeyPair(const EcKeyPair &) = delete;
  EcKeyPair &operator=(const EcKeyPair &) = delete;
};

// The mbed TLS group of a curve of the table (brainpoolP224r1 from its
// parameters); 0 or a PS_ code.
int LoadCurveGroup(const psEccCurve_t *curve, mbedtls_ecp_group *grp);

// ECDSA with the key's scalar, as DER whose INTEGERs keep every byte of r
// and s (each exactly the curve's size, a nonce that gives shorter values is
// drawn again, at most 100 times): the psEccSignHashForkeymaster form, with
// the nonces drawn from rng.
int EcdsaSignDer(const psEccKey_t *key, const unsigned char *hash, uint32_t hashlen,
                 unsigned char *out, uint32_t outlen, int *written, bool include_size,
                 int (*rng)(void *, unsigned char *, size_t), void *rng_ctx);

// Loads the curve group and the public point (and d when with_private).
int EccKeyToMbed(const psEccKey_t *key, bool with_private, mbedtls_ecp_keypair *kp);
// Stores Q (and d when with_private) of kp into key (on curve).
int MbedToEccKey(const mbedtls_ecp_keypair *kp, bool with_private, const psEccCurve_t *curve,
                 psEccKey_t *key, psPool_t *pool);

}  // namespace qv

#endif
