/*
 * Wraps libcrypto's low-level mode functions so that they run over a block function and key
 * schedule supplied by the caller. CBC, CTR and GCM arguments pass through almost unchanged, while
 * the two CTS wrappers pack key and block function into a CbcKey on the stack, which CbcWithKey
 * unpacks inside the call. IV, counter, keystream and position belong to the caller and are
 * updated in place, which lets a message span several calls.
 */
#include "crypto/symmetric/modes/openssl_modes.h"

#include <openssl/modes.h>

namespace qv::ossl {
namespace {

static_assert(sizeof(unsigned int) == sizeof(uint32_t), "counter position is passed through");

// The CTS functions take a whole-CBC function with only a key pointer: carry
// the block function along with the key.
struct CbcKey {
  const void *key;
  BlockFn block;
};

// enc selects only the chaining direction. The block function in the CbcKey must already match it,
// since CBC decryption needs the inverse cipher.
void CbcWithKey(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                unsigned char ivec[16], int enc) {
  const auto *k = static_cast<const CbcKey *>(key);
  if (enc) {
    CRYPTO_cbc128_encrypt(in, out, len, k->key, ivec, k->block);
  } else {
    CRYPTO_cbc128_decrypt(in, out, len, k->key, ivec, k->block);
  }
}

}  // namespace

void CbcEncrypt(const uint8_t *in, uint8_t *out, size_t len, const void *key, uint8_t iv[16],
                BlockFn block) {
  CRYPTO_cbc128_encrypt(in, out, len, key, iv, block);
}

void CbcDecrypt(const uint8_t *in, uint8_t *out, size_t len, const void *key, uint8_t iv[16],
                BlockFn block) {
  CRYPTO_cbc128_decrypt(in, out, len, key, iv, block);
}

void Ctr(const uint8_t *in, uint8_t *out, size_t len, const void *key, uint8_t counter[16],
         uint8_t keystream[16], uint32_t *position, BlockFn block, Ctr32Fn ctr32) {
  // The position goes through a local and is written back after the call. Starting at 0, 20 bytes
  // use one whole block and 4 bytes of the next, so it ends at 4.
  unsigned int num = *position;
  if (ctr32 != nullptr) {
    CRYPTO_ctr128_encrypt_ctr32(in, out, len, key, counter, keystream, &num, ctr32);
  } else {
    CRYPTO_ctr128_encrypt(in, out, len, key, counter, keystream, &num, block);
  }
  *position = num;
}

// This variant keeps whole blocks in order, while Cts swaps the last two even when the length is a
// multiple of 16. Earlier parts of a message therefore go here and only its end goes to Cts.
void NistCts(bool encrypt, const uint8_t *in, uint8_t *out, size_t len, const void *key,
             uint8_t iv[16], BlockFn block) {
  const CbcKey k{key, block};
  if (encrypt) {
    CRYPTO_nistcts128_encrypt(in, out, len, &k, iv, CbcWithKey);
  } else {
    CRYPTO_nistcts128_decrypt(in, out, len, &k, iv, CbcWithKey);
  }
}

size_t Cts(bool encrypt, const uint8_t *in, uint8_t *out, size_t len, const void *key,
           uint8_t iv[16], BlockFn block) {
  // Stealing needs a full block before the final one, so 17 bytes is the shortest message.
  if (len <= 16) return 0;
  const CbcKey k{key, block};
  return encrypt ? CRYPTO_cts128_encrypt(in, out, len, &k, iv, CbcWithKey)
                 : CRYPTO_cts128_decrypt(in, out, len, &k, iv, CbcWithKey);
}

// The state keeps the key pointer, not a copy of the schedule, so the schedule must stay valid as
// long as the state is in use.
gcm128_context *GcmNew(void *key, BlockFn block) { return CRYPTO_gcm128_new(key, block); }

void GcmRelease(gcm128_context *gcm) {
  if (gcm != nullptr) CRYPTO_gcm128_release(gcm);
}

void GcmSetIv(gcm128_context *gcm, const uint8_t *iv, size_t len) {
  CRYPTO_gcm128_setiv(gcm, iv, len);
}

int GcmAad(gcm128_context *gcm, const uint8_t *aad, size_t len) {
  return CRYPTO_gcm128_aad(gcm, aad, len);
}

int GcmEncrypt(gcm128_context *gcm, const uint8_t *in, uint8_t *out, size_t len,
               Ctr32Fn ctr32) {
  if (ctr32 != nullptr) return CRYPTO_gcm128_encrypt_ctr32(gcm, in, out, len, ctr32);
  return CRYPTO_gcm128_encrypt(gcm, in, out, len);
}

int GcmDecrypt(gcm128_context *gcm, const uint8_t *in, uint8_t *out, size_t len,
               Ctr32Fn ctr32) {
  if (ctr32 != nullptr) return CRYPTO_gcm128_decrypt_ctr32(gcm, in, out, len, ctr32);
  return CRYPTO_gcm128_decrypt(gcm, in, out, len);
}

void GcmTag(gcm128_context *gcm, uint8_t *tag, size_t len) { CRYPTO_gcm128_tag(gcm, tag, len); }

}  // namespace qv::ossl
