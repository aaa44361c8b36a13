// What the glue's RSA encodings share: the key's sizes, the operation of a
// mode, the key's hash, and random bytes.
#ifndef QV_CRYPTO_GLUE_RSA_GLUE_PRIV_H
#define QV_CRYPTO_GLUE_RSA_GLUE_PRIV_H

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>

#include "crypto/constant_time.h"
#include "crypto/digest/digest_kind.h"
#include "matrixs.h"

namespace qv::glue {

// Longest modulus the encodings work on (bytes): mbed TLS's limit.
constexpr uint32_t kMaxModulus = 1024;

// The modulus length in bytes, or 0 when the key has no modulus, its record
// size disagrees or the modulus is past kMaxModulus.
uint32_t ModulusBytes(const matrixs_rsa_key *key);
// Bit length of the modulus.
uint32_t ModulusBits(const matrixs_rsa_key *key);

// psRsaCrypt of the mode (1 public, else private) from in (inlen bytes, at
// most k) into out (k bytes). 0 or its code.
int RsaCryptOfMode(matrixs_rsa_key *key, uint32_t mode, const uint8_t *in, uint32_t inlen,
                   uint8_t *out, uint32_t k);
// The same step inside an encoding, in the encodings' codes: 0, or
// MATRIXS_ERR_RSA_BAD_INPUT for whatever psRsaCrypt refuses (a signature or
// ciphertext not below N, a key without the private parts, private parts
// that do not belong to e); out is then untouched.
int RsaOfMode(matrixs_rsa_key *key, uint32_t mode, const uint8_t *in, uint32_t inlen,
              uint8_t *out, uint32_t k);

// The hash the key's md context names; valid() false for another kind.
class KeyHash {
 public:
  explicit KeyHash(const matrixs_md_context *md);
  bool valid() const { return valid_; }
  digest::Kind kind() const { return kind_; }
  uint32_t size() const { return size_; }
  // Digest of the concatenated pieces into out (size() bytes).
  using Piece = digest::Piece;
  void Digest(std::initializer_list<Piece> pieces, uint8_t *out) const;

 private:
  digest::Kind kind_{};
  uint32_t size_ = 0;
  bool valid_ = false;
};

// dst ^= MGF1(seed) with hash (which must be valid): the library's MGF1.
void Mgf1Mask(const KeyHash &hash, uint8_t *dst, size_t dstlen, const uint8_t *seed,
              size_t seedlen);

// Random bytes from gen (null: the process-wide generator); 0 or the code.
int RandomBytes(mbedtls_ctr_drbg_context *gen, uint8_t *out, uint32_t len);

// The library's DigestInfo of the kind (prefix up to the digest's OCTET
// STRING header), or null with *len 0 for a kind that is no digest.
const uint8_t *DigestInfoPrefix(const matrixs_md_context *md, size_t *len);

using ::qv::Differs;

}  // namespace qv::glue

#endif
