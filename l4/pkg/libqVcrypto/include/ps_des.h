/* DES and 3DES block functions (mbed TLS underneath). */
#ifndef QV_PS_DES_H
#define QV_PS_DES_H

#include <mbedtls/des.h>
#include <stdint.h>

#include "ps_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DES_BLOCKLEN 8
#define DES_KEYLEN 8
#define DES3_KEYLEN 24

typedef struct {
  mbedtls_des_context enc;
  mbedtls_des_context dec;
} psDesKey_t;

typedef struct {
  mbedtls_des3_context enc;
  mbedtls_des3_context dec;
} psDes3Key_t;

/* 0, PS_ARG_FAIL for a null argument or a key length other than 8. */
int32_t psDesInitKey(const unsigned char *key, uint32_t keylen, psDesKey_t *skey);
void psDesEncryptBlock(const unsigned char *pt, unsigned char *ct, const psDesKey_t *skey);
void psDesDecryptBlock(const unsigned char *ct, unsigned char *pt, const psDesKey_t *skey);

/* 0, PS_ARG_FAIL for a null argument or a key length other than 16 (two-key
 * 3DES, K3 = K1) or 24. */
int32_t psDes3InitKey(const unsigned char *key, uint32_t keylen, psDes3Key_t *skey);
void psDes3EncryptBlock(const unsigned char *pt, unsigned char *ct, const psDes3Key_t *skey);
void psDes3DecryptBlock(const unsigned char *ct, unsigned char *pt, const psDes3Key_t *skey);

#ifdef __cplusplus
}
#endif

#endif
