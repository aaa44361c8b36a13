// One RSA operation's working set: the mbed TLS key and the per-operation
// generator, both released when the operation ends.
#ifndef QV_CRYPTO_RSA_KEY_H
#define QV_CRYPTO_RSA_KEY_H

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/rsa.h>
#include <stdint.h>

#include "crypto/digest/digest_kind.h"

namespace qv::rsa {

// A big number as the caller passes it: big-endian bytes and their count.
struct Number {
  const uint8_t *p;
  uint32_t len;
  bool given() const { return p != nullptr && len != 0; }
};

struct CrtParts {
  Number p, q, dp, dq, qinv;
  bool given() const {
    return p.p != nullptr && q.p != nullptr && dp.p != nullptr && dq.p != nullptr &&
           qinv.p != nullptr;
  }
};

class Operation {
 public:
  Operation();
  ~Operation();
  Operation(const Operation &) = delete;
  Operation &operator=(const Operation &) = delete;

  // Public key: n and e must be given. False when the key cannot be read or
  // the generator cannot be seeded.
  bool LoadPublic(Number n, Number e);
  // Private key: each part read when given (the CRT parts only all five
  // together). Same result.
  bool LoadPrivate(Number n, Number e, Number d, const CrtParts *crt);

  // Completes the key for the mbed TLS operations (derives what the given
  // parts imply) and fixes the modulus length to the caller's; 0 or the
  // mbed TLS code. For_signing: the signature's private operation is the
  // library's (PrivateOperation: the CRT parts when given, else D, the
  // result checked with E), so the key is taken as it is: nothing is
  // derived (mbed TLS would deduce the primes from D, a search of several
  // full-size exponentiations, on every call).
  int Prepare(bool for_signing = false);

  mbedtls_rsa_context *key() { return &rsa_; }
  uint32_t length() const { return len_; }
  static int Random(void *op, unsigned char *out, size_t len);

 private:
  bool Seed();

  mbedtls_rsa_context rsa_;
  mbedtls_ctr_drbg_context drbg_;
  bool seeded_ = false;
  uint32_t len_ = 0;
};

// The mbed TLS digest of an RSA identifier (MBEDTLS_MD_NONE for none).
mbedtls_md_type_t DigestOf(uint32_t alg);
// The library's digest of an RSA identifier; false for none.
bool DigestKindOf(uint32_t alg, digest::Kind *kind);

}  // namespace qv::rsa

#endif
