// mbed TLS's RSA paddings over the library's exponentiation. mbed TLS (as
// Debian builds it) has no hook for another exponentiation, but its
// encoding functions still take the deprecated "public" mode, which runs
// the public operation of the context they are given. EncodingKey is a
// context whose public operation is the identity (N = 2^bits - 1, the key's
// bit length, and E = 1): a signature encoded "publicly" with it is the
// padded block itself, which the library's private operation then signs.
// (Verification does not come here: the library checks the opened block
// itself, crypto/pubkey/rsa_signature_block.h.)
#ifndef QV_CRYPTO_OPS_RSA_ENCODING_H
#define QV_CRYPTO_OPS_RSA_ENCODING_H

#include <mbedtls/rsa.h>
#include <stdint.h>

namespace qv::rsa {

// An EncodingKey holds only public constants of a bit length, so each
// thread keeps one (ForThisThread) and reshapes it only when the bit length
// changes: mbed TLS keeps the Montgomery constant of N in the context, and
// working it out again is a division of 4096 by 2048 bits.
class EncodingKey {
 public:
  EncodingKey() { mbedtls_rsa_init(&ctx_, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE); }
  ~EncodingKey() { mbedtls_rsa_free(&ctx_); }
  EncodingKey(const EncodingKey &) = delete;
  EncodingKey &operator=(const EncodingKey &) = delete;

  // The calling thread's context. One operation at a time uses it.
  static EncodingKey &ForThisThread();

  // Shapes the context after key (its bit and byte length) with the padding
  // and hash given. 0 or the mbed TLS code.
  int Load(const mbedtls_rsa_context *key, int padding, mbedtls_md_type_t md);
  mbedtls_rsa_context *get() { return &ctx_; }

 private:
  mbedtls_rsa_context ctx_;
  size_t bits_ = 0;  // the bit length N is shaped for; 0: none yet
};

// The private operation of a key on a block of its length, blinded with
// rng and its result checked with E: through the CRT parts when the key
// holds them, else through D. 0 or -1.
int PrivateOperation(const mbedtls_rsa_context *key, int (*rng)(void *, unsigned char *, size_t),
                     void *rng_ctx, const uint8_t *in, uint8_t *out);

}  // namespace qv::rsa

#endif
