#include "ops/rsa_encoding.h"

#include "crypto/pubkey/rsa_exponent.h"

namespace qv::rsa {

EncodingKey &EncodingKey::ForThisThread() {
  thread_local EncodingKey key;
  return key;
}

int EncodingKey::Load(const mbedtls_rsa_context *key, int padding, mbedtls_md_type_t md) {
  const size_t bits = mbedtls_mpi_bitlen(&key->N);
  if (bits < 2) return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
  mbedtls_rsa_set_padding(&ctx_, padding, md);
  int rc = 0;
  if (bits != bits_) {
    // A new length: start from a clean context, so that no constant of the
    // old N is kept.
    bits_ = 0;
    mbedtls_rsa_free(&ctx_);
    mbedtls_rsa_init(&ctx_, padding, md);
    // A block to verify is below the key's N, so below this one; a block a
    // signature encodes starts with a zero byte and cannot reach it either.
    rc = mbedtls_mpi_lset(&ctx_.N, 0);
    if (rc == 0) rc = mbedtls_mpi_set_bit(&ctx_.N, bits, 1);
    if (rc == 0) rc = mbedtls_mpi_sub_int(&ctx_.N, &ctx_.N, 1);
    // 2^bits took one more limb than 2^bits - 1 needs, and mbed TLS's
    // Montgomery code works on every limb N has.
    if (rc == 0) rc = mbedtls_mpi_shrink(&ctx_.N, 0);
    if (rc == 0) rc = mbedtls_mpi_lset(&ctx_.E, 1);
    ctx_.len = mbedtls_mpi_size(&ctx_.N);
    if (rc == 0) bits_ = bits;
  }
  if (rc == 0 && ctx_.len != key->len) rc = MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
  return rc;
}

int PrivateOperation(const mbedtls_rsa_context *key, int (*rng)(void *, unsigned char *, size_t),
                     void *rng_ctx, const uint8_t *in, uint8_t *out) {
  if (mbedtls_mpi_cmp_int(&key->P, 0) == 0)
    return PrivateExpD(&key->N, &key->E, &key->D, rng, rng_ctx, in, key->len, out, key->len);
  return PrivateExpCrt({&key->N, &key->E, &key->P, &key->Q, &key->DP, &key->DQ, &key->QP}, rng,
                       rng_ctx, in, key->len, out, key->len);
}

}  // namespace qv::rsa
