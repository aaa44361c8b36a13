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

// The mbed TLS generator callback over the library generator.
int LibraryRng(void *ctx, unsigned char *out, size_t len);

}  // namespace qv

#endif
