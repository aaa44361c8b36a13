// The RSA key record as an mbed TLS RSA context, and back.
#ifndef QV_CRYPTO_PUBKEY_RSA_KEY_BRIDGE_H
#define QV_CRYPTO_PUBKEY_RSA_KEY_BRIDGE_H

#include <mbedtls/rsa.h>

#include "ps_pubkey.h"

namespace qv {

// An mbed TLS RSA context (PKCS#1 v1.5) freed on every path.
struct RsaContext {
  mbedtls_rsa_context ctx;
  RsaContext() { mbedtls_rsa_init(&ctx, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE); }
  ~RsaContext() { mbedtls_rsa_free(&ctx); }
  RsaContext(const RsaContext &) = delete;
  RsaContext &operator=(const RsaContext &) = delete;
};

// Loads N, e and, when present, d, p and q; completes the CRT values.
// 0 or an mbed TLS error.
int RsaKeyToContext(const psRsaKey_t *key, mbedtls_rsa_context *ctx);

// The one RSA key generation of the library, for the key record and for
// the gk class: refuses what mbed TLS would search on for ever (an even
// exponent can never be coprime to p - 1) or cannot use (an exponent below 3
// or past an int, fewer than 128 bits), then runs mbedtls_rsa_gen_key.
// 0, MBEDTLS_ERR_RSA_BAD_INPUT_DATA or the mbed TLS error.
int GenerateRsaKey(mbedtls_rsa_context *ctx, int (*rng)(void *, unsigned char *, size_t),
                   void *rng_ctx, uint32_t bits, uint32_t e);

// The mbed TLS generator callback over the library generator.
int LibraryRng(void *ctx, unsigned char *out, size_t len);

}  // namespace qv

#endif
