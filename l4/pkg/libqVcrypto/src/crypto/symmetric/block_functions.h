// The library's block ciphers in the form the modes call: (in, out, key).
#ifndef QV_CRYPTO_BLOCK_FUNCTIONS_H
#define QV_CRYPTO_BLOCK_FUNCTIONS_H

#include "ps_aes.h"
#include "ps_des.h"
#include "ps_sm4.h"
#include "qv_masked_aes.h"

namespace qv::block {

// Masked AES: the context is not changed by a block operation.
inline void MaskedAesEncrypt(const unsigned char *in, unsigned char *out, const void *key) {
  // The cast only drops const: qv_aes_encrypt takes a non-const context but just reads its
  // schedule, round count and mask. That context must have been keyed with qv_aes_setkey_enc.
  qv_aes_encrypt(static_cast<qv_aes_context *>(const_cast<void *>(key)), in, out);
}
// A masked context holds one direction's schedule, so this needs a context of its own, keyed with
// qv_aes_setkey_dec.
inline void MaskedAesDecrypt(const unsigned char *in, unsigned char *out, const void *key) {
  qv_aes_decrypt(static_cast<qv_aes_context *>(const_cast<void *>(key)), in, out);
}
// psAesKey_t carries both schedules (eK and dK), so one key object serves this function and
// AesDecrypt.
inline void AesEncrypt(const unsigned char *in, unsigned char *out, const void *key) {
  psAesEncryptBlock(in, out, static_cast<const psAesKey_t *>(key));
}
inline void AesDecrypt(const unsigned char *in, unsigned char *out, const void *key) {
  psAesDecryptBlock(in, out, static_cast<const psAesKey_t *>(key));
}
inline void DesEncrypt(const unsigned char *in, unsigned char *out, const void *key) {
  psDesEncryptBlock(in, out, static_cast<const psDesKey_t *>(key));
}
inline void DesDecrypt(const unsigned char *in, unsigned char *out, const void *key) {
  psDesDecryptBlock(in, out, static_cast<const psDesKey_t *>(key));
}
// Two-key and three-key 3DES both come through here, since psDes3InitKey has already expanded
// either length into the same struct.
inline void Des3Encrypt(const unsigned char *in, unsigned char *out, const void *key) {
  psDes3EncryptBlock(in, out, static_cast<const psDes3Key_t *>(key));
}
inline void Des3Decrypt(const unsigned char *in, unsigned char *out, const void *key) {
  psDes3DecryptBlock(in, out, static_cast<const psDes3Key_t *>(key));
}
// key is a bare array of 32-bit words here, not a key struct; the void pointer lets a wrong type
// compile.
inline void Sm4Encrypt(const unsigned char *in, unsigned char *out, const void *key) {
  psSm4EncryptBlock(in, out, static_cast<const uint32_t *>(key));
}
inline void Sm4Decrypt(const unsigned char *in, unsigned char *out, const void *key) {
  psSm4DecryptBlock(in, out, static_cast<const uint32_t *>(key));
}

}  // namespace qv::block

#endif
