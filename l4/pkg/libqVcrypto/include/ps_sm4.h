/* SM4 block cipher (GB/T 32907). */
#ifndef QV_PS_SM4_H
#define QV_PS_SM4_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0; -6 for a null key or schedule; -21 for a key length other than 16. */
int psSm4InitKey(const unsigned char *key, int keylen, uint32_t rk[32]);
/* One block; a null argument makes the call do nothing. */
void psSm4EncryptBlock(const unsigned char in[16], unsigned char out[16], const uint32_t rk[32]);
void psSm4DecryptBlock(const unsigned char in[16], unsigned char out[16], const uint32_t rk[32]);

#ifdef __cplusplus
}
#endif

#endif
