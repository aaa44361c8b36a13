// Glue raw RSA over the key record, and the pieces every RSA encoding of the
// glue shares.
#include <string.h>

#include <vector>

#include "core/secure_wipe.h"
#include "crypto/pubkey/mgf1.h"
#include "glue/glue_priv.h"
#include "glue/rsa_glue_priv.h"

namespace qv::glue {

// Returns 0 for a record that must not be used: an empty N, a size field that disagrees with N, or
// a modulus above kMaxModulus. Callers must test for 0 before they size a buffer by it.
uint32_t ModulusBytes(const matrixs_rsa_key *key) {
  const int n = pstm_unsigned_bin_size(&key->key.N);
  if (n <= 0 || static_cast<uint32_t>(n) != key->key.size || static_cast<uint32_t>(n) > kMaxModulus)
    return 0;
  return static_cast<uint32_t>(n);
}

// The exact bit length, which bytes cannot tell: a 1025-bit N gives 1025 here and 129 from
// ModulusBytes.
uint32_t ModulusBits(const matrixs_rsa_key *key) {
  return static_cast<uint32_t>(pstm_count_bits(&key->key.N));
}

// Mode 1 takes the public key and any other value the private one. out must hold k bytes, the
// modulus length.
int RsaCryptOfMode(matrixs_rsa_key *key, uint32_t mode, const uint8_t *in, uint32_t inlen,
                   uint8_t *out, uint32_t k) {
  psSize_t outlen = static_cast<psSize_t>(k);
  return psRsaCrypt(nullptr, &key->key, in, static_cast<psSize_t>(inlen), out, &outlen,
                    mode == 1 ? PS_PUBKEY : PS_PRIVKEY, nullptr);
}

// The same operation with every failure folded into one code.
int RsaOfMode(matrixs_rsa_key *key, uint32_t mode, const uint8_t *in, uint32_t inlen,
              uint8_t *out, uint32_t k) {
  return RsaCryptOfMode(key, mode, in, inlen, out, k) == PS_SUCCESS ? 0
                                                                    : MATRIXS_ERR_RSA_BAD_INPUT;
}

// With an unknown kind, kind_ is not set by the lookup and size_ is 0, so validity must be checked
// before hashing.
KeyHash::KeyHash(const matrixs_md_context *md) {
  valid_ = md != nullptr && DigestOfLength(md->kind, &kind_);
  size_ = valid_ ? static_cast<uint32_t>(digest::Size(kind_)) : 0;
}

void KeyHash::Digest(std::initializer_list<Piece> pieces, uint8_t *out) const {
  digest::DigestOf(kind_, pieces, out);
}

void Mgf1Mask(const KeyHash &hash, uint8_t *dst, size_t dstlen, const uint8_t *seed,
              size_t seedlen) {
  rsa::Mgf1Mask(hash.kind(), dst, dstlen, seed, seedlen);
}

int RandomBytes(mbedtls_ctr_drbg_context *gen, uint8_t *out, uint32_t len) {
  return matrixs_random(gen, out, len);
}

}  // namespace qv::glue

namespace {

// *outlen is the room on entry and the modulus length on success; a failure leaves it as it was.
// With a 128-byte modulus, room for 127 gives PS_OUTPUT_LENGTH before any RSA work is done.
int Raw(matrixs_rsa_key *key, uint32_t mode, const unsigned char *in, uint32_t inlen,
        unsigned char *out, uint32_t *outlen) {
  if (key == nullptr || outlen == nullptr) return PS_ARG_FAIL;
  const uint32_t k = qv::glue::ModulusBytes(key);
  if (k == 0 || inlen > k) return PS_ARG_FAIL;
  if (*outlen < k) return PS_OUTPUT_LENGTH;
  const int rc = qv::glue::RsaCryptOfMode(key, mode, in, inlen, out, k);
  if (rc == 0) *outlen = k;
  return rc;
}

}  // namespace

extern "C" int matrixs_rsa_public(matrixs_rsa_key *key, const unsigned char *in, uint32_t inlen,
                                  unsigned char *out, uint32_t *outlen) {
  return Raw(key, 1, in, inlen, out, outlen);
}

extern "C" int matrixs_rsa_private(matrixs_rsa_key *key, const unsigned char *in, uint32_t inlen,
                                   unsigned char *out, uint32_t *outlen) {
  return Raw(key, 0, in, inlen, out, outlen);
}
