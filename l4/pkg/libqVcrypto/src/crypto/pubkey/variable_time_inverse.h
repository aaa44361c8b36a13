// Modular inverse by Lehmer's extended Euclid: single-word steps on the
// leading bits, applied to the whole numbers once per round. Its time
// depends on both numbers, so it is only for values an observer may learn:
// a public modulus and a value blinded with a secret random factor.
#ifndef QV_CRYPTO_PUBKEY_VARIABLE_TIME_INVERSE_H
#define QV_CRYPTO_PUBKEY_VARIABLE_TIME_INVERSE_H

#include <openssl/bn.h>

namespace qv::rsa {

// out = a^-1 mod m (0 < out < m). False when a has no inverse mod m (a
// multiple of a factor of m, or 0), m is below 2 or memory runs out.
bool VariableTimeInverse(BIGNUM *out, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx);

}  // namespace qv::rsa

#endif
