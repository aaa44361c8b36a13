// Glue DSA: signatures in the 40-byte form (r and s of a 160-bit q, each
// right-aligned in 20 bytes) over the DSA functions of the key record.
#include <string.h>

#include "matrixs.h"

namespace {

constexpr uint32_t kHalf = 20;
constexpr uint32_t kSignatureBytes = 2 * kHalf;

// Frees the pair left in the key by an earlier sign or verify. It has to run before r and s are
// set again, or the digit storage they still point to would be lost.
void ClearSignature(matrixs_dsa_key *key) {
  pstm_clear(&key->r);
  pstm_clear(&key->s);
}

}  // namespace

extern "C" int matrixs_dsa_sign(matrixs_dsa_key *key, const unsigned char *hash, uint32_t hashlen,
                                unsigned char *sig, uint32_t *siglen,
                                mbedtls_ctr_drbg_context *gen) {
  if (key == nullptr || hash == nullptr || hashlen == 0 || sig == nullptr || siglen == nullptr ||
      *siglen < kSignatureBytes)
    return MATRIXS_ERR_DSA_SIGN;
  // The new pair is made in locals, so a failing psDsaSignHash leaves the r and s already in the
  // key untouched.
  pstm_int rs[2] = {};
  if (psDsaSignHash(nullptr, &key->key, &key->params, hash, hashlen, rs, gen) != PS_SUCCESS)
    return MATRIXS_ERR_DSA_SIGN;
  ClearSignature(key);
  // A struct copy hands the digit storage of rs over to the key. rs must not be cleared here; the
  // next ClearSignature frees it through the key.
  key->r = rs[0];
  key->s = rs[1];
  const int rlen = pstm_unsigned_bin_size(&key->r), slen = pstm_unsigned_bin_size(&key->s);
  // A q longer than 160 bits gives values the 40-byte form cannot hold.
  if (rlen > static_cast<int>(kHalf) || slen > static_cast<int>(kHalf))
    return MATRIXS_ERR_DSA_SIGN;
  // The zero fill supplies the leading zeros of a short value: a 19-byte r is written from sig + 1
  // and leaves sig[0] zero, while a 20-byte s starts at sig + 20.
  memset(sig, 0, kSignatureBytes);
  pstm_to_unsigned_bin(nullptr, &key->r, sig + kHalf - rlen);
  pstm_to_unsigned_bin(nullptr, &key->s, sig + kSignatureBytes - slen);
  *siglen = kSignatureBytes;
  return 0;
}

// Malformed arguments give MATRIXS_ERR_DSA_VERIFY_INPUT, a signature that does not verify gives
// -1. The call overwrites key->r and key->s, so two threads must not use one key record at once.
extern "C" int matrixs_dsa_verify(matrixs_dsa_key *key, const unsigned char *hash,
                                  uint32_t hashlen, const unsigned char *sig, uint32_t siglen) {
  if (key == nullptr || hash == nullptr || hashlen == 0 || sig == nullptr ||
      siglen != kSignatureBytes)
    return MATRIXS_ERR_DSA_VERIFY_INPUT;
  ClearSignature(key);
  if (pstm_init_for_read_unsigned_bin(nullptr, &key->r, kHalf) != PS_SUCCESS ||
      pstm_read_unsigned_bin(&key->r, sig, kHalf) != PS_SUCCESS ||
      pstm_init_for_read_unsigned_bin(nullptr, &key->s, kHalf) != PS_SUCCESS ||
      pstm_read_unsigned_bin(&key->s, sig + kHalf, kHalf) != PS_SUCCESS)
    return -1;
  // Shallow copies: the key still owns the digits, so there is nothing to clear on return.
  const pstm_int rs[2] = {key->r, key->s};
  return psDsaVerifyHash(nullptr, &key->key, &key->params, hash, hashlen, rs) == PS_SUCCESS ? 0
                                                                                           : -1;
}
