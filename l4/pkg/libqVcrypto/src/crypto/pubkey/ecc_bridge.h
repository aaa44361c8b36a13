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

// Loads the curve group and the public point (and d when with_private).
int EccKeyToMbed(const psEccKey_t *key, bool with_private, mbedtls_ecp_keypair *kp);
// Stores Q (and d when with_private) of kp into key (on curve).
int MbedToEccKey(const mbedtls_ecp_keypair *kp, bool with_private, const psEccCurve_t *curve,
                 psEccKey_t *key, psPool_t *pool);

}  // namespace qv

#endif
