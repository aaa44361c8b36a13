/* Plain AES block cipher, the AES counter mode of the storage services and
 * AES-CMAC. The key and counter contexts are stored by callers in their own
 * data: their layouts are fixed on every target. */
#ifndef QV_PS_AES_H
#define QV_PS_AES_H

#include <stdint.h>

#include "ps_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AES_BLOCKLEN 16
#define AES_MAXKEYLEN 32

typedef struct {
  uint32_t eK[64]; /* encryption schedule */
  uint32_t dK[64]; /* decryption schedule */
  int32_t Nr;      /* 10, 12 or 14 */
} psAesKey_t;

/* Counter context shared with the storage services: field order and sizes
 * are a contract (556 bytes, see the static_asserts in aes_ctr.cc). */
typedef struct {
  psAesKey_t key;
  uint32_t unused;       /* neither set nor read by the counter mode */
  uint8_t counter[16];   /* next block to encrypt, 128-bit big-endian */
  int32_t position;      /* next keystream byte, 0 = new block due */
  uint8_t keystream[16]; /* encryption of the previous counter */
} psAesCtrContext_t;

/* 0, PS_ARG_FAIL for a null key or schedule, PS_VERIFICATION_FAILED for a
 * key length other than 16, 24 or 32 bytes. */
int32_t psAesInitKey(const unsigned char *key, uint32_t keylen, psAesKey_t *skey);
void psAesEncryptBlock(const unsigned char *pt, unsigned char *ct, const psAesKey_t *skey);
void psAesDecryptBlock(const unsigned char *ct, unsigned char *pt, const psAesKey_t *skey);

int psAesInitCTR(psAesCtrContext_t *ctx, const unsigned char *key, uint32_t keylen,
                 const unsigned char iv[16]);
int psAesSetParamsCTR(psAesCtrContext_t *ctx, uint32_t offset, const unsigned char counter[16]);
int psAesEncryptCTR(psAesCtrContext_t *ctx, const unsigned char *in, unsigned char *out, int len);

typedef struct {
  int32_t pending;       /* bytes in the pending block, 0 to 16 */
  uint8_t block[16];     /* last bytes received, held back until final */
  uint8_t k1[16];
  uint8_t k2[16];
  psAesKey_t key;
  uint32_t blocklen;     /* 16 */
  uint8_t x[16];         /* CBC-MAC chaining value */
} psCmacAes_t;

extern const unsigned char const_Rb[16];
extern const unsigned char const_Zero[16];

int psCmacAesInit(psCmacAes_t *ctx, const unsigned char *key, uint32_t keylen);
int psCmacAesInit2(psCmacAes_t *ctx, const unsigned char *key, uint32_t keylen,
                   const unsigned char *iv, uint32_t ivlen);
int psCmacAesUpdate(psCmacAes_t *ctx, const unsigned char *data, uint32_t len);
int psCmacAesFinal(psCmacAes_t *ctx, unsigned char mac[16], uint32_t *maclen);

#ifdef __cplusplus
}
#endif

#endif
