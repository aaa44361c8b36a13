// Block functions of the mode layer for the tests: masked AES and 3DES.
#ifndef QV_CRYPTO_BLOCK_ADAPTERS_TEST_H
#define QV_CRYPTO_BLOCK_ADAPTERS_TEST_H

#include "ps_des.h"
#include "qv_masked_aes.h"
#include "vector_file.h"

namespace qv::testing {

inline void AesEnc(const unsigned char *in, unsigned char *out, const void *key) {
  qv_aes_encrypt(static_cast<qv_aes_context *>(const_cast<void *>(key)), in, out);
}
inline void AesDec(const unsigned char *in, unsigned char *out, const void *key) {
  qv_aes_decrypt(static_cast<qv_aes_context *>(const_cast<void *>(key)), in, out);
}
inline void Des3Enc(const unsigned char *in, unsigned char *out, const void *key) {
  psDes3EncryptBlock(in, out, static_cast<const psDes3Key_t *>(key));
}
inline void Des3Dec(const unsigned char *in, unsigned char *out, const void *key) {
  psDes3DecryptBlock(in, out, static_cast<const psDes3Key_t *>(key));
}

// A masked AES context with a fresh random mask and the given schedule.
struct MaskedAesKey {
  qv_aes_context ctx;
  MaskedAesKey(const Bytes &key, bool enc) {
    qv_aes_init(&ctx);
    qv_aes_gen_mask_bytes(&ctx);
    const unsigned bits = static_cast<unsigned>(key.size() * 8);
    if (enc) {
      qv_aes_setkey_enc(&ctx, key.data(), bits);
    } else {
      qv_aes_setkey_dec(&ctx, key.data(), bits);
    }
  }
  ~MaskedAesKey() { qv_aes_free(&ctx); }
};

}  // namespace qv::testing

#endif
