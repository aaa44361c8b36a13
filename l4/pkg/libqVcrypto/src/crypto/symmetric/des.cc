// DES and 3DES block functions over mbed TLS.
#include <mbedtls/des.h>

#include "ps_des.h"

extern "C" int32_t psDesInitKey(const unsigned char *key, uint32_t keylen, psDesKey_t *skey) {
  if (key == nullptr || skey == nullptr || keylen != DES_KEYLEN) return PS_ARG_FAIL;
  mbedtls_des_init(&skey->enc);
  mbedtls_des_init(&skey->dec);
  mbedtls_des_setkey_enc(&skey->enc, key);
  mbedtls_des_setkey_dec(&skey->dec, key);
  return PS_SUCCESS;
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

extern "C" int32_t psDes3InitKey(const unsigned char *key, uint32_t keylen, psDes3Key_t *skey) {
  if (key == nullptr || skey == nullptr || (keylen != 16 && keylen != DES3_KEYLEN)) {
    return PS_ARG_FAIL;
  }
  mbedtls_des3_init(&skey->enc);
  mbedtls_des3_init(&skey->dec);
  if (keylen == 16) {
    mbedtls_des3_set2key_enc(&skey->enc, key);
    mbedtls_des3_set2key_dec(&skey->dec, key);
  } else {
    mbedtls_des3_set3key_enc(&skey->enc, key);
    mbedtls_des3_set3key_dec(&skey->dec, key);
  }
  return PS_SUCCESS;
}

extern "C" void psDes3EncryptBlock(const unsigned char *pt, unsigned char *ct,
                                   const psDes3Key_t *skey) {
  mbedtls_des3_crypt_ecb(const_cast<mbedtls_des3_context *>(&skey->enc), pt, ct);
}

extern "C" void psDes3DecryptBlock(const unsigned char *ct, unsigned char *pt,
                                   const psDes3Key_t *skey) {
  mbedtls_des3_crypt_ecb(const_cast<mbedtls_des3_context *>(&skey->dec), ct, pt);
}
