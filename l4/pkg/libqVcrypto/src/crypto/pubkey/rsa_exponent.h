// RSA exponentiation on libcrypto's Montgomery code: the public operation,
// and the private one through the CRT parts (constant-time exponentiation,
// message blinding, result checked with the public exponent) or through D.
// The numbers come as mbed TLS numbers, which every RSA caller holds.
#ifndef QV_CRYPTO_PUBKEY_RSA_EXPONENT_H
#define QV_CRYPTO_PUBKEY_RSA_EXPONENT_H

#include <mbedtls/bignum.h>
#include <stddef.h>
#include <stdint.h>

namespace qv::rsa {

// What a private operation through the CRT parts needs.
struct CrtKey {
  const mbedtls_mpi *n, *e, *p, *q, *dp, *dq, *qp;
};

using RandomFn = int (*)(void *ctx, unsigned char *out, size_t len);

// out (k bytes, big-endian, left-padded) = in^e mod n, where n (nlen
// bytes, no leading zero), e and in are big-endian bytes and k is n's byte
// length. 0; -1 when in is not below n, n is not odd and above 1, e is not
// positive, k is not n's length or memory runs out.
int PublicExp(const uint8_t *n, size_t nlen, const uint8_t *e, size_t elen, const uint8_t *in,
              size_t inlen, uint8_t *out, size_t k);

// out = in^d mod n through the CRT parts. The input is blinded with a
// random r (from rng) before the exponentiations and the result checked
// against the input with e, so a fault or a wrong part gives no output.
// 0; -1 for a part that is missing or not positive, even primes, an input
// not below n, a failed draw or check.
int PrivateExpCrt(const CrtKey &key, RandomFn rng, void *rng_ctx, const uint8_t *in,
                  size_t inlen, uint8_t *out, size_t k);

// out = in^d mod n through d alone, constant-time, for keys whose primes
// are not at hand: blinded with a random r (r^e in, r^-1 out) and the
// result checked against the input with e, as through the CRT parts, so a
// d that does not belong to e gives no output. 0 or -1 (also without e).
int PrivateExpD(const mbedtls_mpi *n, const mbedtls_mpi *e, const mbedtls_mpi *d, RandomFn rng,
                void *rng_ctx, const uint8_t *in, size_t inlen, uint8_t *out, size_t k);

}  // namespace qv::rsa

#endif
