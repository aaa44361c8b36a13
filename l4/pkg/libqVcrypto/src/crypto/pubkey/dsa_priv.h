// Shared steps of the DSA functions.
#ifndef QV_CRYPTO_PUBKEY_DSA_PRIV_H
#define QV_CRYPTO_PUBKEY_DSA_PRIV_H

#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>

#include "ps_pubkey.h"

namespace qv {

// Every DSA integer passes through a working buffer of this size.
constexpr int kDsaMaxIntegerBytes = 516;

// A random value of bits bits (the top bits of the first byte cleared).
int DsaRandomBits(mbedtls_ctr_drbg_context *rng, size_t bits, mbedtls_mpi *out);
// Loads a DSA integer; larger than the working buffer is a failure.
int DsaLoad(const pstm_int *src, mbedtls_mpi *dst);
// z: the leftmost min(hashlen, bitlen(q)/8) bytes of hash.
int DsaHashValue(const unsigned char *hash, uint32_t hashlen, const mbedtls_mpi *q,
                 mbedtls_mpi *z);

// Parameters a signature can be made with: q > 1 divides p - 1 and
// 2 <= g <= p - 1. With g = 0 mod p every r is 0 and no nonce would ever
// give a signature.
bool DsaParamsUsable(const mbedtls_mpi *p, const mbedtls_mpi *q, const mbedtls_mpi *g);

}  // namespace qv

#endif
