/* The glue interface: digests, ciphers, MACs and AEAD on contexts that the
 * caller allocates. Unlike the operation handle it runs the plain AES, takes
 * 0 for encrypt and 1 for decrypt, and has codes of its own: -1 an unknown
 * kind, a null context or key, or (AEAD) a wrong mode or a length outside
 * the declared message; -2 (CCM) additional data missing or given twice;
 * MATRIXS_ERR_REFUSED a key, IV, buffer or length the cipher refuses. The
 * CMAC and mode functions pass their own codes through. */
#ifndef QV_MATRIXS_H
#define QV_MATRIXS_H

#include <mbedtls/ctr_drbg.h>
#include <stdint.h>

#include "ps_aes.h"
#include "ps_des.h"
#include "ps_digest.h"
#include "qv_cipher_modes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MATRIXS_ERR_REFUSED (-0x4000)
#define MATRIXS_MAX_KEY 32
#define MATRIXS_MAX_MAC_KEY 144

/* Digests: the kind is the digest length (16 MD5, 20 SHA-1, 28 SHA-224,
 * 32 SHA-256, 48 SHA-384, 64 SHA-512). */
typedef struct {
  uint32_t kind;
  uint32_t spare;
  psDigestState_t state;
} matrixs_md_context;

enum matrixs_cp_kind {
  MATRIXS_AES_ECB = 1,
  MATRIXS_AES_CBC = 2,
  MATRIXS_AES_CTR = 3,
  MATRIXS_AES_CTS = 4,
  MATRIXS_AES_XTS = 5,
  MATRIXS_DES_ECB = 16,
  MATRIXS_DES_CBC = 32,
  MATRIXS_3DES_ECB = 48,
  MATRIXS_3DES_CBC = 64,
};

typedef struct {
  uint32_t kind;
  uint32_t spare;
  uint32_t keylen;
  uint8_t key[MATRIXS_MAX_KEY];
  uint32_t key2len;
  uint8_t key2[MATRIXS_MAX_KEY]; /* XTS tweak key */
  uint8_t chain[16];             /* IV, counter or tweak */
  union {
    psAesKey_t aes;
    psDesKey_t des;
    psDes3Key_t des3;
  } schedule;
  union {
    struct {
      uint8_t keystream[16];
      uint32_t position;
    } ctr;
    psAesKey_t tweak; /* XTS */
  } extra;
  xts128_context xts;
} matrixs_cp_context;

enum matrixs_mc_kind {
  MATRIXS_HMAC_MD5 = 0, /* to 5: SHA-1, SHA-224, SHA-256, SHA-384, SHA-512 */
  MATRIXS_HMAC_SHA512 = 5,
  MATRIXS_AES_CMAC = 16,
  MATRIXS_AES_CBC_MAC = 32,
  MATRIXS_DES_CBC_MAC = 33,
  MATRIXS_3DES_CBC_MAC = 34,
};

typedef struct {
  uint32_t kind;
  uint32_t keylen;
  uint8_t key[MATRIXS_MAX_MAC_KEY];
  union {
    struct {
      uint8_t inner[128];
      uint8_t outer[128];
      uint32_t block;
      matrixs_md_context md;
    } hmac;
    psCmacAes_t cmac;
    struct {
      uint32_t pending;
      uint8_t block[16];
      uint8_t pad;
      matrixs_cp_context cp;
    } cbc;
  } u;
} matrixs_mc_context;

enum matrixs_ae_kind { MATRIXS_AES_GCM = 6, MATRIXS_AES_CCM = 7 };

struct gcm128_context;

typedef struct {
  uint32_t kind;
  uint32_t flags; /* bit 0: additional data given */
  uint32_t keylen;
  uint8_t key[MATRIXS_MAX_KEY];
  uint32_t remaining; /* message bytes still to come */
  psAesKey_t schedule;
  uint32_t aadlen; /* CCM */
  uint32_t taglen;
  /* GCM: libcrypto's state, allocated by starts and freed once finish has
   * produced the tag (or by the next starts). */
  struct gcm128_context *gcm;
  ccm128_context ccm;
} matrixs_ae_context;

int matrixs_md_valid(const matrixs_md_context *c);
void matrixs_md_starts(matrixs_md_context *c);
void matrixs_md_update(matrixs_md_context *c, const unsigned char *data, uint32_t len);
void matrixs_md_finish(matrixs_md_context *c, unsigned char *out);

/* Keys longer than MATRIXS_MAX_KEY are refused. */
int matrixs_cp_setkey(matrixs_cp_context *c, uint32_t kind, const unsigned char *key,
                      uint32_t keylen, const unsigned char *key2, uint32_t key2len);
int matrixs_cp_starts(matrixs_cp_context *c, const unsigned char *iv, uint32_t ivlen);
/* mode 0 encrypts, 1 decrypts (CTR: the same); other modes are refused. */
int matrixs_cp_update(matrixs_cp_context *c, uint32_t mode, const unsigned char *in,
                      uint32_t inlen, unsigned char *out, uint32_t *outlen);
int matrixs_cp_finish(matrixs_cp_context *c, uint32_t mode, const unsigned char *in,
                      uint32_t inlen, unsigned char *out, uint32_t *outlen);

int matrixs_mc_setkey(matrixs_mc_context *c, uint32_t kind, const unsigned char *key,
                      uint32_t keylen);
int matrixs_mc_starts(matrixs_mc_context *c, const unsigned char *iv, uint32_t ivlen, uint8_t pad);
int matrixs_mc_update(matrixs_mc_context *c, const unsigned char *data, uint32_t len);
/* out must hold the MAC; *outlen receives its length. */
int matrixs_mc_finish(matrixs_mc_context *c, unsigned char *out, uint32_t *outlen);

int matrixs_ae_setkey(matrixs_ae_context *c, uint32_t kind, const unsigned char *key,
                      uint32_t keylen);
int matrixs_ae_starts(matrixs_ae_context *c, const unsigned char *nonce, uint32_t noncelen,
                      uint32_t taglen, uint32_t aadlen, uint32_t payloadlen);
int matrixs_ae_update_add(matrixs_ae_context *c, const unsigned char *aad, uint32_t len);
int matrixs_ae_update(matrixs_ae_context *c, uint32_t mode, const unsigned char *in,
                      uint32_t inlen, unsigned char *out, uint32_t *outlen);
int matrixs_ae_encrypt_finish(matrixs_ae_context *c, const unsigned char *in, uint32_t inlen,
                              unsigned char *out, uint32_t *outlen, unsigned char *tag,
                              uint32_t *taglen);
/* Writes the computed tag (taglen bytes, at most the tag length) into tag:
 * the caller compares it with the received one. */
int matrixs_ae_decrypt_finish(matrixs_ae_context *c, const unsigned char *in, uint32_t inlen,
                              unsigned char *out, uint32_t *outlen, unsigned char *tag,
                              uint32_t taglen);

/* len bytes from ctx (null: the process-wide generator) in requests of at
 * most 1024 bytes; 0 or the first failing request's code. */
int matrixs_random(mbedtls_ctr_drbg_context *ctx, unsigned char *out, uint32_t len);
/* Probabilistic primality test of a big-endian number: 0 when prime. */
int matrix_check_prime(const unsigned char *num, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif
