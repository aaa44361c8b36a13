/* Masked AES: FIPS-197 AES whose key expansion and last round take every
 * S-box value through a random mask. Same interface and context shape as the
 * AES module of mbed TLS, under the qv_ prefix so that the mbed TLS library
 * linked beside it keeps its own AES. */
#ifndef QV_MASKED_AES_H
#define QV_MASKED_AES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QV_AES_ENCRYPT 1
#define QV_AES_DECRYPT 0
#define QV_AES_MASK_BYTES 300
#define QV_ERR_AES_INVALID_KEY_LENGTH (-0x0020)

typedef struct {
  int nr;           /* 10, 12 or 14 */
  uint32_t *rk;     /* points at buf once a key is set */
  uint32_t buf[68]; /* encryption or decryption schedule */
  uint8_t mask[QV_AES_MASK_BYTES];
} qv_aes_context;

extern const uint8_t FSbm[65536];
extern const uint8_t RSbm[65536];

void qv_aes_init(qv_aes_context *ctx);
void qv_aes_free(qv_aes_context *ctx);
/* Draws a fresh mask; 0 or the mbed TLS CTR-DRBG error (mask unchanged). */
int qv_aes_gen_mask_bytes(qv_aes_context *ctx);
/* 0, or QV_ERR_AES_INVALID_KEY_LENGTH (context unchanged). */
int qv_aes_setkey_enc(qv_aes_context *ctx, const unsigned char *key, unsigned int keybits);
int qv_aes_setkey_dec(qv_aes_context *ctx, const unsigned char *key, unsigned int keybits);
void qv_aes_encrypt(qv_aes_context *ctx, const unsigned char in[16], unsigned char out[16]);
void qv_aes_decrypt(qv_aes_context *ctx, const unsigned char in[16], unsigned char out[16]);
/* Encrypts for mode QV_AES_ENCRYPT, decrypts for any other mode; 0. */
int qv_aes_crypt_ecb(qv_aes_context *ctx, int mode, const unsigned char in[16],
                     unsigned char out[16]);

#ifdef __cplusplus
}
#endif

#endif
