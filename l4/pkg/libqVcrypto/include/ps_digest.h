/* Streaming digests (mbed TLS contexts; the SHA family compresses with
 * libcrypto's block code), one-shot HMAC-SHA2 and SM3. */
#ifndef QV_PS_DIGEST_H
#define QV_PS_DIGEST_H

#include <mbedtls/md5.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>
#include <stdint.h>

#include "ps_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MD5_HASH_SIZE 16
#define SHA1_HASH_SIZE 20
#define SHA224_HASH_SIZE 28
#define SHA256_HASH_SIZE 32
#define SHA384_HASH_SIZE 48
#define SHA512_HASH_SIZE 64
#define SM3_HASH_SIZE 32

typedef struct { mbedtls_md5_context c; } psMd5_t;
typedef struct { mbedtls_sha1_context c; } psSha1_t;
typedef struct { mbedtls_sha256_context c; } psSha256_t;
typedef struct { mbedtls_sha512_context c; } psSha512_t;
typedef psSha256_t psSha224_t;
typedef psSha512_t psSha384_t;

/* Init returns PS_SUCCESS (PS_ARG_FAIL for a null context); Final writes the
 * digest and clears the context. */
int32_t psMd5Init(psMd5_t *ctx);
void psMd5Update(psMd5_t *ctx, const unsigned char *buf, uint32_t len);
void psMd5Final(psMd5_t *ctx, unsigned char hash[MD5_HASH_SIZE]);
int32_t psSha1Init(psSha1_t *ctx);
void psSha1Update(psSha1_t *ctx, const unsigned char *buf, uint32_t len);
void psSha1Final(psSha1_t *ctx, unsigned char hash[SHA1_HASH_SIZE]);
int32_t psSha224Init(psSha224_t *ctx);
void psSha224Update(psSha224_t *ctx, const unsigned char *buf, uint32_t len);
void psSha224Final(psSha224_t *ctx, unsigned char hash[SHA224_HASH_SIZE]);
int32_t psSha256Init(psSha256_t *ctx);
void psSha256Update(psSha256_t *ctx, const unsigned char *buf, uint32_t len);
void psSha256Final(psSha256_t *ctx, unsigned char hash[SHA256_HASH_SIZE]);
int32_t psSha384Init(psSha384_t *ctx);
void psSha384Update(psSha384_t *ctx, const unsigned char *buf, uint32_t len);
void psSha384Final(psSha384_t *ctx, unsigned char hash[SHA384_HASH_SIZE]);
int32_t psSha512Init(psSha512_t *ctx);
void psSha512Update(psSha512_t *ctx, const unsigned char *buf, uint32_t len);
void psSha512Final(psSha512_t *ctx, unsigned char hash[SHA512_HASH_SIZE]);

/* One-shot HMAC with SHA-224, -256, -384 or -512 chosen by hashSize (28, 32,
 * 48, 64). A key longer than the digest's block is hashed first; the key
 * actually used goes to hmacKey (when given) and its length to *hmacKeyLen.
 * 0, or PS_ARG_FAIL for a null argument or an unknown hashSize. */
int32_t psHmacSha2(const unsigned char *key, psSize_t keyLen, const unsigned char *buf,
                   uint32_t len, unsigned char *hash, unsigned char *hmacKey,
                   psSize_t *hmacKeyLen, psSize_t hashSize);

typedef struct {
  uint32_t total[2]; /* bytes hashed, low word first */
  uint32_t state[8];
  uint8_t buffer[64];
} psSm3_t;

int psSm3Init(psSm3_t *ctx);
/* 1 (nothing hashed) for len <= 0, else 0. */
int psSm3Update(psSm3_t *ctx, const unsigned char *data, int len);
int psSm3Final(psSm3_t *ctx, unsigned char out[SM3_HASH_SIZE]);

/* State of any one of the digests above. */
typedef union {
  psMd5_t md5;
  psSha1_t sha1;
  psSha256_t sha256;
  psSha512_t sha512;
  psSm3_t sm3;
} psDigestState_t;

#ifdef __cplusplus
}
#endif

#endif
