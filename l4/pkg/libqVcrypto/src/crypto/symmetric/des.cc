// DES and 3DES block functions over mbed TLS.
#include <mbedtls/des.h>

#include "ps_des.h"

namespace {

// Keys both schedules of a DES or 3DES key; the set-up functions are chosen
// by the caller for the key length.
template <typename Key, typename Init, typename SetKey>
int32_t InitPair(Key *skey, const unsigned char *key, Init init, SetKey set_enc, SetKey set_dec) {
  init(&skey->enc);
  init(&skey->dec);
  set_enc(&skey->enc, key);
  set_dec(&skey->dec, key);
  return PS_SUCCESS;
}

}  // namespace

extern "C" int32_t psDesInitKey(const unsigned char *key, uint32_t keylen, psDesKey_t *skey) {
  if (key == nullptr || skey == nullptr || keylen != DES_KEYLEN) return PS_ARG_FAIL;
  return InitPair(skey, key, mbedtls_des_init, mbedtls_des_setkey_enc, mbedtls_des_setkey_dec);
}

extern "C" int32_t psDes3InitKey(const unsigned char *key, uint32_t keylen, psDes3Key_t *skey) {
  if (key == nullptr || skey == nullptr) return PS_ARG_FAIL;
  if (keylen == 16) {
    // Two-key 3DES: K3 = K1.
    return InitPair(skey, key, mbedtls_des3_init, mbedtls_des3_set2key_enc,
                    mbedtls_des3_set2key_dec);
  }
  if (keylen == DES3_KEYLEN) {
    return InitPair(skey, key, mbedtls_des3_init, mbedtls_des3_set3key_enc,
                    mbedtls_des3_set3key_dec);
  }
  return PS_ARG_FAIL;
}

// mbed TLS takes its contexts as non-const but does not change them.
extern "C" void psDesEncryptBlock(const unsigned char *pt, unsigned char *ct,
                                  const psDesKey_t *skey) {
  mbedtls_des_crypt_ecb(const_cast<mbedtls_des_context *>(&skey->enc), pt, ct);
}

extern "C" void psDesDecryptBlock(const unsigned char *ct, unsigned char *pt,
                                  const psDesKey_t *skey) {
  mbedtls_des_crypt_ecb(const_cast<mbedtls_des_context *>(&skey->dec), ct, pt);
}

extern "C" void psDes3EncryptBlock(const unsigned char *pt, unsigned char *ct,
                                   const psDes3Key_t *skey) {
  mbedtls_des3_crypt_ecb(const_cast<mbedtls_des3_context *>(&skey->enc), pt, ct);
}

extern "C" void psDes3DecryptBlock(const unsigned char *ct, unsigned char *pt,
                                   const psDes3Key_t *skey) {
  mbedtls_des3_crypt_ecb(const_cast<mbedtls_des3_context *>(&skey->dec), ct, pt);
}
