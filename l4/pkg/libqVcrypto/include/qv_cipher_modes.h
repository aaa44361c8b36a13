/* Block-cipher modes over a block function: ECB for 64- and 128-bit blocks,
 * CBC for 64-bit blocks, streaming XTS, and CCM with a streaming layer. */
#ifndef QV_CIPHER_MODES_H
#define QV_CIPHER_MODES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Enciphers or deciphers one block; in and out may be the same block. */
typedef void (*block128_f)(const unsigned char *in, unsigned char *out, const void *key);
typedef block128_f block64_f;

void ecb64_encrypt(const unsigned char *in, unsigned char *out, uint32_t len, const void *key,
                   block64_f block);
void ecb64_decrypt(const unsigned char *in, unsigned char *out, uint32_t len, const void *key,
                   block64_f block);
void ecb128_encrypt(const unsigned char *in, unsigned char *out, uint32_t len, const void *key,
                    block128_f block);
void ecb128_decrypt(const unsigned char *in, unsigned char *out, uint32_t len, const void *key,
                    block128_f block);
void cbc64_encrypt(const unsigned char *in, unsigned char *out, uint32_t len, const void *key,
                   unsigned char ivec[8], block64_f block);
void cbc64_decrypt(const unsigned char *in, unsigned char *out, uint32_t len, const void *key,
                   unsigned char ivec[8], block64_f block);

typedef struct {
  const void *key1;    /* data key */
  const void *key2;    /* tweak key, always encrypts */
  block128_f block1;   /* set by the caller before every update and finish */
  block128_f block2;
  uint8_t tweak[16];
  uint8_t scratch[16];
} xts128_context;

void xts128_init(xts128_context *ctx, const unsigned char iv[16], const void *data_key,
                 const void *tweak_key, block128_f tweak_block);
/* len a multiple of 16, else -1 and nothing processed; 0. */
int xts128_update(xts128_context *ctx, const unsigned char *in, unsigned char *out, uint32_t len);
/* The rest of the data unit, at least 16 bytes (else -1); enc 1 encrypts. */
int xts128_finish(xts128_context *ctx, const unsigned char *in, unsigned char *out, uint32_t len,
                  int enc);

typedef struct {
  uint8_t nonce[16];  /* B0, then the counter block */
  uint8_t cmac[16];   /* running CBC-MAC, then the untruncated tag */
  block128_f block;
  void *key;
  uint8_t saved_flags;
  uint8_t started;
  uint32_t msg_len;
} ccm128_context;

/* Counter encryption plus CBC-MAC of many blocks at once. */
typedef void (*ccm128_f)(const unsigned char *in, unsigned char *out, uint32_t blocks,
                         const void *key, const unsigned char ivec[16], unsigned char cmac[16]);

void ccm128_init(ccm128_context *ctx, uint32_t M, uint32_t L, void *key, block128_f block);
int ccm128_setiv(ccm128_context *ctx, const unsigned char *nonce, uint32_t nlen, uint32_t mlen);
void ccm128_aad(ccm128_context *ctx, const unsigned char *aad, uint32_t alen);
int ccm128_encrypt(ccm128_context *ctx, const unsigned char *in, unsigned char *out, uint32_t len);
int ccm128_decrypt(ccm128_context *ctx, const unsigned char *in, unsigned char *out, uint32_t len);
int ccm128_encrypt_ccm64(ccm128_context *ctx, const unsigned char *in, unsigned char *out,
                         uint32_t len, ccm128_f stream);
int ccm128_decrypt_ccm64(ccm128_context *ctx, const unsigned char *in, unsigned char *out,
                         uint32_t len, ccm128_f stream);
uint32_t ccm128_tag(ccm128_context *ctx, unsigned char *tag, uint32_t len);

int nistccm128_encrypt_block(ccm128_context *ctx, const unsigned char *in, unsigned char *out,
                             uint32_t len);
int nistccm128_encrypt_finish(ccm128_context *ctx, const unsigned char *in, unsigned char *out,
                              uint32_t len);
int nistccm128_decrypt_block(ccm128_context *ctx, const unsigned char *in, unsigned char *out,
                             uint32_t len);
int nistccm128_decrypt_finish(ccm128_context *ctx, const unsigned char *in, unsigned char *out,
                              uint32_t len);

#ifdef __cplusplus
}
#endif

#endif
