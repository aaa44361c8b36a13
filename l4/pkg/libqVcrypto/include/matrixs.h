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
#include "ps_pubkey.h"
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

/* ---- RSA padding and DSA ----
 * RSA functions take a mode: 1 runs the public-key operation, any other
 * value the private-key one. k is the modulus length, h the digest length
 * of the key's md context (whose kind selects the hash of OAEP, PSS, MGF1
 * and the DigestInfo). Outputs of encryption and signing are k bytes; sig
 * of verification is read for k bytes. gen is a generator, or null for the
 * process-wide one. */
#define MATRIXS_ERR_RSA_BAD_INPUT (-0x4080)
#define MATRIXS_ERR_RSA_INVALID_PADDING (-0x4100)
#define MATRIXS_ERR_RSA_VERIFY_FAILED (-0x4380)
#define MATRIXS_ERR_RSA_OUTPUT_TOO_LARGE (-0x4400)
#define MATRIXS_ERR_DSA_SIGN (-0x4800)
#define MATRIXS_ERR_DSA_VERIFY_INPUT (-0x4810)
/* The longest salt PSS verification compares. */
#define MATRIXS_PSS_MAX_SALT 64

typedef struct {
  psRsaKey_t key;
  matrixs_md_context md;
} matrixs_rsa_key;

typedef struct {
  psDsaKey_t key;
  pstm_int r, s; /* the last signature made or checked */
  psDsaParams_t params;
} matrixs_dsa_key;

/* psRsaCrypt with the public or the private key: 0 or its code. */
int matrixs_rsa_public(matrixs_rsa_key *key, const unsigned char *in, uint32_t inlen,
                       unsigned char *out, uint32_t *outlen);
int matrixs_rsa_private(matrixs_rsa_key *key, const unsigned char *in, uint32_t inlen,
                        unsigned char *out, uint32_t *outlen);

/* The DigestInfo object identifier (its DER content bytes) of the context's
 * kind: 0 with *oid and *oidlen set, 1 for a kind not in the list. */
int matrixs_oid_get_oid_by_md(const matrixs_md_context *md, const unsigned char **oid,
                              uint32_t *oidlen);
/* 1 when oid (1 to the identifier's length bytes) is the start of the
 * kind's identifier, else 0. */
int matrixs_oid_check_oid_by_md(const matrixs_md_context *md, const unsigned char *oid,
                                uint32_t oidlen);
/* dst ^= MGF1(seed) over the context's hash; 0, or MATRIXS_ERR_RSA_BAD_INPUT
 * for a kind not in the list or a null buffer. */
int matrixs_mgf_mask(unsigned char *dst, uint32_t dstlen, const unsigned char *seed,
                     uint32_t seedlen, const matrixs_md_context *md);

int matrixs_rsa_rsaes_oaep_encrypt(matrixs_rsa_key *key, uint32_t mode, const unsigned char *msg,
                                   uint32_t msglen, const unsigned char *label, uint32_t labellen,
                                   unsigned char *out, mbedtls_ctr_drbg_context *gen);
int matrixs_rsa_rsaes_oaep_decrypt(matrixs_rsa_key *key, uint32_t mode, const unsigned char *in,
                                   uint32_t inlen, const unsigned char *label, uint32_t labellen,
                                   unsigned char *out, uint32_t *outlen);
int matrixs_rsa_rsaes_pkcs1_v15_encrypt(matrixs_rsa_key *key, uint32_t mode,
                                        const unsigned char *msg, uint32_t msglen,
                                        unsigned char *out, mbedtls_ctr_drbg_context *gen);
/* mode 2 expects a type-2 block, every other mode a type-1 block. */
int matrixs_rsa_rsaes_pkcs1_v15_decrypt(matrixs_rsa_key *key, uint32_t mode,
                                        const unsigned char *in, uint32_t inlen,
                                        unsigned char *out, uint32_t *outlen);
/* Salt length saltlen, or h when 0; the salt is salt when given with a
 * non-zero saltlen, else random. */
int matrixs_rsa_rsassa_pss_sign(matrixs_rsa_key *key, uint32_t mode, const unsigned char *hash,
                                uint32_t hashlen, const unsigned char *salt, uint32_t saltlen,
                                unsigned char *out, mbedtls_ctr_drbg_context *gen);
/* Any salt length without a salt; with one (at most MATRIXS_PSS_MAX_SALT
 * bytes), the block's salt must be h bytes and equal its first h bytes. */
int matrixs_rsa_rsassa_pss_verify(matrixs_rsa_key *key, uint32_t mode, const unsigned char *hash,
                                  uint32_t hashlen, const unsigned char *salt, uint32_t saltlen,
                                  const unsigned char *sig);
/* Over the DigestInfo of the kind (h bytes of hash), or over hash itself for
 * a kind not in the list. */
int matrixs_rsa_rsassa_pkcs1_v15_sign(matrixs_rsa_key *key, uint32_t mode,
                                      const unsigned char *hash, uint32_t hashlen,
                                      unsigned char *out);
int matrixs_rsa_rsassa_pkcs1_v15_verify(matrixs_rsa_key *key, uint32_t mode,
                                        const unsigned char *hash, uint32_t hashlen,
                                        const unsigned char *sig);

/* 40-byte signatures: r right-aligned in bytes 0-19, s in 20-39. Sign: 0 or
 * MATRIXS_ERR_DSA_SIGN. Verify: 0 valid, -1 invalid,
 * MATRIXS_ERR_DSA_VERIFY_INPUT for missing input or siglen other than 40. */
int matrixs_dsa_sign(matrixs_dsa_key *key, const unsigned char *hash, uint32_t hashlen,
                     unsigned char *sig, uint32_t *siglen, mbedtls_ctr_drbg_context *gen);
int matrixs_dsa_verify(matrixs_dsa_key *key, const unsigned char *hash, uint32_t hashlen,
                       const unsigned char *sig, uint32_t siglen);

/* len bytes from ctx (null: the process-wide generator) in requests of at
 * most 1024 bytes; 0 or the first failing request's code. */
int matrixs_random(mbedtls_ctr_drbg_context *ctx, unsigned char *out, uint32_t len);
/* Probabilistic primality test of a big-endian number: 0 when prime. */
int matrix_check_prime(const unsigned char *num, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif
