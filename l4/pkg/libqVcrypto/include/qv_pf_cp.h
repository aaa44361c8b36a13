/* The crypto operation interface: one handle per operation, opened for a
 * class and an algorithm identifier. Results: 0 success, -1 null handle,
 * wrong class, not started or refused identifier, -2 any other failure,
 * -3 a failed RSA operation. */
#ifndef QV_PF_CP_H
#define QV_PF_CP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qv_pf_cp_handle qv_pf_cp_handle;

enum qv_pf_cp_class {
  QV_PF_CP_CLASS_MD = 1,
  QV_PF_CP_CLASS_SC = 2,
  QV_PF_CP_CLASS_MC = 3,
  QV_PF_CP_CLASS_AE = 4,
  QV_PF_CP_CLASS_AC = 5,
  QV_PF_CP_CLASS_GK = 6,
  QV_PF_CP_CLASS_RD = 7,
};

enum qv_pf_cp_alg_id {
  QV_PF_CP_MD_MD5 = 0x1000,
  QV_PF_CP_MD_SHA1 = 0x1001,
  QV_PF_CP_MD_SHA224 = 0x1002,
  QV_PF_CP_MD_SHA256 = 0x1003,
  QV_PF_CP_MD_SHA384 = 0x1004,
  QV_PF_CP_MD_SHA512 = 0x1005,
  QV_PF_CP_MD_SM3 = 0x1006,

  QV_PF_CP_SC_AES_ECB = 0x2000,
  QV_PF_CP_SC_AES_CBC = 0x2001,
  QV_PF_CP_SC_AES_CTR = 0x2002,
  QV_PF_CP_SC_AES_CTS = 0x2003,
  QV_PF_CP_SC_AES_XTS = 0x2004,
  QV_PF_CP_SC_DES_ECB = 0x2005,
  QV_PF_CP_SC_DES_CBC = 0x2006,
  QV_PF_CP_SC_3DES_ECB = 0x2007,
  QV_PF_CP_SC_3DES_CBC = 0x2008,
  QV_PF_CP_SC_SM4_ECB = 0x2009,
  QV_PF_CP_SC_SM4_CBC = 0x200A,

  QV_PF_CP_MC_HMAC_MD5 = 0x3000,
  QV_PF_CP_MC_HMAC_SHA1 = 0x3001,
  QV_PF_CP_MC_HMAC_SHA224 = 0x3002,
  QV_PF_CP_MC_HMAC_SHA256 = 0x3003,
  QV_PF_CP_MC_HMAC_SHA384 = 0x3004,
  QV_PF_CP_MC_HMAC_SHA512 = 0x3005,
  QV_PF_CP_MC_HMAC_SM3 = 0x3006,
  QV_PF_CP_MC_AES_CMAC = 0x3007,
  QV_PF_CP_MC_DES_CMAC = 0x3008,
  QV_PF_CP_MC_3DES_CMAC = 0x3009,
  QV_PF_CP_MC_AES_CBC_MAC = 0x300A,
  QV_PF_CP_MC_DES_CBC_MAC = 0x300B,
  QV_PF_CP_MC_3DES_CBC_MAC = 0x300C,

  QV_PF_CP_AE_AES_GCM = 0x4000,
  QV_PF_CP_AE_AES_CCM = 0x4001,

  QV_PF_CP_AC_RSA_NOPAD = 0x5000,
  QV_PF_CP_AC_RSAES_PKCS1_V15 = 0x5001,
  QV_PF_CP_AC_RSAES_OAEP_SHA1 = 0x5002,    /* to 0x5006: SHA-224 ... SHA-512 */
  QV_PF_CP_AC_RSASSA_PKCS1_V15_MD5 = 0x5007, /* to 0x500C: SHA-1 ... SHA-512 */
  QV_PF_CP_AC_RSASSA_PSS_SHA1 = 0x500D,    /* to 0x5011: SHA-224 ... SHA-512 */
  QV_PF_CP_AC_ECDSA_P192 = 0x5012,         /* to 0x501A: the nine curves */
  QV_PF_CP_AC_ECDH_P192 = 0x501C,          /* to 0x501F: P-192 ... P-384 */
  QV_PF_CP_AC_ECDH_P521 = 0x5100,          /* to 0x5104: P-521, BP-224 ... BP-512 */
  QV_PF_CP_AC_DSA = 0x5105,
  QV_PF_CP_AC_DH = 0x5106,

  QV_PF_CP_GK_RSA = 0x6000,
  QV_PF_CP_GK_RSA_ALT = 0x6001,
  QV_PF_CP_GK_EC_P192 = 0x6003,            /* to 0x600B: the nine curves */
  QV_PF_CP_GK_DSA = 0x600D,
  QV_PF_CP_GK_DH = 0x600E,

  QV_PF_CP_RD_RANDOM = 0x7004,
};

/* 0; -1 for a class or identifier that is not accepted (*out untouched);
 * -2 when memory runs out (*out set to null). */
int qv_pf_cp_open(qv_pf_cp_handle **out, uint32_t cls, uint32_t alg);
/* Null accepted; always 0. */
int qv_pf_cp_close(qv_pf_cp_handle *h);

/* md (class 1): start initialises the digest; update and finish need a
 * class-1 handle only. finish: *outlen holds the capacity (at least the
 * digest size, else -2) and receives the digest size. */
int qv_pf_cp_md_start(qv_pf_cp_handle *h);
int qv_pf_cp_md_update(qv_pf_cp_handle *h, const unsigned char *data, uint32_t len);
int qv_pf_cp_md_finish(qv_pf_cp_handle *h, unsigned char *out, uint32_t *outlen);

/* mc (class 3): HMAC, CMAC and CBC-MAC. Update and finish need a started
 * handle. pad (CBC-MAC only): 0 the message is whole blocks, 1 pad with
 * bytes of the pad length; other values are refused. */
int qv_pf_cp_mc_start(qv_pf_cp_handle *h, const unsigned char *key, uint32_t keylen,
                      const unsigned char *iv, uint32_t ivlen);
int qv_pf_cp_mc_update(qv_pf_cp_handle *h, const unsigned char *data, uint32_t len);
int qv_pf_cp_mc_finish_ext(qv_pf_cp_handle *h, unsigned char *out, uint32_t *outlen,
                           uint32_t pad);
int qv_pf_cp_mc_finish(qv_pf_cp_handle *h, unsigned char *out, uint32_t *outlen);

/* sc (class 2): direction 1 encrypts, 0 decrypts (other values are
 * refused). ctr_offset (AES-CTR only, may be null): start at that byte (0 to
 * 15) of the keystream block of the given counter. Update takes a non-zero
 * multiple of the block size; finish takes the last part (CTR any length,
 * CTS more than 16 bytes, XTS at least 16); *outlen receives the bytes
 * written, 0 when nothing was left. */
int qv_pf_cp_sc_start_params(qv_pf_cp_handle *h, const unsigned char *key, uint32_t keylen,
                             const unsigned char *iv, uint32_t ivlen, uint32_t direction,
                             const uint32_t *ctr_offset);
int qv_pf_cp_sc_start(qv_pf_cp_handle *h, const unsigned char *key, uint32_t keylen,
                      const unsigned char *iv, uint32_t ivlen, uint32_t direction);
int qv_pf_cp_sc_update(qv_pf_cp_handle *h, const unsigned char *in, uint32_t inlen,
                       unsigned char *out, uint32_t *outlen);
int qv_pf_cp_sc_finish(qv_pf_cp_handle *h, const unsigned char *in, uint32_t inlen,
                       unsigned char *out, uint32_t *outlen);

/* ae (class 4): AES-GCM and AES-CCM. direction non-zero encrypts. aadlen and
 * payloadlen are the CCM message's exact lengths. finish produces the tag
 * (encrypting) or checks it (decrypting, -2 on mismatch: discard the
 * output); with tag or taglen null the tag is left alone. *outlen (when
 * given) receives the bytes written, 0 when no data was left. */
int qv_pf_cp_ae_start(qv_pf_cp_handle *h, const unsigned char *key, uint32_t keylen,
                      const unsigned char *nonce, uint32_t noncelen, uint32_t direction,
                      uint32_t taglen, uint32_t aadlen, uint32_t payloadlen);
int qv_pf_cp_ae_update_add(qv_pf_cp_handle *h, const unsigned char *aad, uint32_t len);
int qv_pf_cp_ae_update(qv_pf_cp_handle *h, const unsigned char *in, uint32_t inlen,
                       unsigned char *out, uint32_t *outlen);
int qv_pf_cp_ae_finish(qv_pf_cp_handle *h, const unsigned char *in, uint32_t inlen,
                       unsigned char *out, uint32_t *outlen, unsigned char *tag,
                       uint32_t *taglen);

/* ac (class 5), RSA. Numbers are big-endian with their lengths; nlen is the
 * modulus length every operation works with. The label is ignored (OAEP
 * always uses the empty label), and so is the reserved word. Results: -1
 * wrong handle, -2 the key could not be loaded, -3 the operation failed;
 * rsadec_crt passes its inner result through instead of -3: -9 *outlen
 * below the modulus length, -3 inlen not the modulus length, -5 not an
 * encryption identifier, an mbed TLS code minus 0x80000. */
int qv_pf_cp_ac_rsaenc(qv_pf_cp_handle *h, const unsigned char *n, uint32_t nlen,
                       const unsigned char *e, uint32_t elen, const unsigned char *label,
                       uint32_t labellen, const unsigned char *in, uint32_t inlen,
                       unsigned char *out, uint32_t *outlen);
int qv_pf_cp_ac_rsadec_pub(qv_pf_cp_handle *h, const unsigned char *n, uint32_t nlen,
                           const unsigned char *e, uint32_t elen, const unsigned char *label,
                           uint32_t labellen, const unsigned char *in, uint32_t inlen,
                           unsigned char *out, uint32_t *outlen);
int qv_pf_cp_ac_rsadec(qv_pf_cp_handle *h, const unsigned char *n, uint32_t nlen,
                       const unsigned char *d, uint32_t dlen, const unsigned char *e,
                       uint32_t elen, const unsigned char *label, uint32_t labellen,
                       const unsigned char *in, uint32_t inlen, unsigned char *out,
                       uint32_t *outlen);
int qv_pf_cp_ac_rsadec_crt(qv_pf_cp_handle *h, const unsigned char *n, uint32_t nlen,
                           const unsigned char *e, uint32_t elen, const unsigned char *p,
                           uint32_t plen, const unsigned char *q, uint32_t qlen,
                           const unsigned char *dp, uint32_t dplen, const unsigned char *dq,
                           uint32_t dqlen, const unsigned char *qinv, uint32_t qinvlen,
                           const unsigned char *label, uint32_t labellen,
                           const unsigned char *in, uint32_t inlen, unsigned char *out,
                           uint32_t *outlen);
/* hash must hold the whole digest the identifier names. */
int qv_pf_cp_ac_rsasig_ext(qv_pf_cp_handle *h, const unsigned char *n, uint32_t nlen,
                           const unsigned char *d, uint32_t dlen, const unsigned char *e,
                           uint32_t elen, const unsigned char *hash, uint32_t hashlen,
                           unsigned char *sig, uint32_t *siglen, uint32_t reserved);
int qv_pf_cp_ac_rsasig(qv_pf_cp_handle *h, const unsigned char *n, uint32_t nlen,
                       const unsigned char *d, uint32_t dlen, const unsigned char *e,
                       uint32_t elen, const unsigned char *hash, uint32_t hashlen,
                       unsigned char *sig, uint32_t *siglen);
int qv_pf_cp_ac_rsasig_crt_ext(qv_pf_cp_handle *h, const unsigned char *n, uint32_t nlen,
                               const unsigned char *e, uint32_t elen, const unsigned char *p,
                               uint32_t plen, const unsigned char *q, uint32_t qlen,
                               const unsigned char *dp, uint32_t dplen,
                               const unsigned char *dq, uint32_t dqlen,
                               const unsigned char *qinv, uint32_t qinvlen,
                               const unsigned char *hash, uint32_t hashlen, unsigned char *sig,
                               uint32_t *siglen, uint32_t reserved);
int qv_pf_cp_ac_rsasig_crt(qv_pf_cp_handle *h, const unsigned char *n, uint32_t nlen,
                           const unsigned char *e, uint32_t elen, const unsigned char *p,
                           uint32_t plen, const unsigned char *q, uint32_t qlen,
                           const unsigned char *dp, uint32_t dplen, const unsigned char *dq,
                           uint32_t dqlen, const unsigned char *qinv, uint32_t qinvlen,
                           const unsigned char *hash, uint32_t hashlen, unsigned char *sig,
                           uint32_t *siglen);
int qv_pf_cp_ac_rsavfy_ext(qv_pf_cp_handle *h, const unsigned char *n, uint32_t nlen,
                           const unsigned char *e, uint32_t elen, const unsigned char *hash,
                           uint32_t hashlen, const unsigned char *sig, uint32_t siglen,
                           uint32_t reserved);
int qv_pf_cp_ac_rsavfy(qv_pf_cp_handle *h, const unsigned char *n, uint32_t nlen,
                       const unsigned char *e, uint32_t elen, const unsigned char *hash,
                       uint32_t hashlen, const unsigned char *sig, uint32_t siglen);

/* gk (class 6), RSA key pair of `bits` bits and public exponent `exponent`.
 * Each part is written big-endian in its minimal length; every *len holds
 * the capacity and receives the length. 0, -1 wrong handle, -2 any failure
 * (nothing is written then). */
int qv_pf_cp_gk_rsakey(qv_pf_cp_handle *h, uint32_t bits, uint32_t exponent, unsigned char *e,
                       uint32_t *elen, unsigned char *n, uint32_t *nlen, unsigned char *d,
                       uint32_t *dlen, unsigned char *p, uint32_t *plen, unsigned char *q,
                       uint32_t *qlen, unsigned char *dp, uint32_t *dplen, unsigned char *dq,
                       uint32_t *dqlen, unsigned char *qinv, uint32_t *qinvlen);

/* ac (class 5) and gk (class 6), elliptic curves, DSA and Diffie-Hellman:
 * 0, -1 wrong handle, -2 any other failure. Numbers are big-endian.
 * ECDSA signatures are DER ECDSA-Sig-Values; the public point given to
 * eccsig is ignored. DSA signatures are r and s right-aligned in 20 bytes
 * each. qv_pf_cp_ac_dh accepts any class-5 handle. Key generation writes
 * each part in its minimal length; the length words hold the capacities
 * (gk_ecckey skips parts whose pointers are null). */
int qv_pf_cp_ac_eccsig(qv_pf_cp_handle *h, const unsigned char *d, uint32_t dlen,
                       const unsigned char *qx, uint32_t qxlen, const unsigned char *qy,
                       uint32_t qylen, const unsigned char *hash, uint32_t hashlen,
                       unsigned char *sig, uint32_t *siglen);
int qv_pf_cp_ac_eccvfy(qv_pf_cp_handle *h, const unsigned char *qx, uint32_t qxlen,
                       const unsigned char *qy, uint32_t qylen, const unsigned char *hash,
                       uint32_t hashlen, const unsigned char *sig, uint32_t siglen);
/* The shared secret is the x-coordinate, left-padded to the curve's
 * coordinate size. */
int qv_pf_cp_ac_ecdh(qv_pf_cp_handle *h, const unsigned char *d, uint32_t dlen,
                     const unsigned char *own_x, uint32_t own_xlen, const unsigned char *own_y,
                     uint32_t own_ylen, const unsigned char *peer_x, uint32_t peer_xlen,
                     const unsigned char *peer_y, uint32_t peer_ylen, unsigned char *out,
                     uint32_t *outlen);
int qv_pf_cp_ac_dsasig(qv_pf_cp_handle *h, const unsigned char *p, uint32_t plen,
                       const unsigned char *q, uint32_t qlen, const unsigned char *g,
                       uint32_t glen, const unsigned char *x, uint8_t xlen,
                       const unsigned char *hash, uint32_t hashlen, unsigned char *sig,
                       uint32_t *siglen);
int qv_pf_cp_ac_dsavfy(qv_pf_cp_handle *h, const unsigned char *p, uint32_t plen,
                       const unsigned char *q, uint32_t qlen, const unsigned char *g,
                       uint32_t glen, const unsigned char *y, uint8_t ylen,
                       const unsigned char *hash, uint32_t hashlen, const unsigned char *sig,
                       uint32_t siglen);
/* peer_y ^ x mod p in its minimal length; a peer value outside 2 to p - 2
 * is refused. */
int qv_pf_cp_ac_dh(qv_pf_cp_handle *h, const unsigned char *x, uint32_t xlen,
                   const unsigned char *p, uint32_t plen, const unsigned char *peer_y,
                   uint32_t peer_ylen, unsigned char *out, uint32_t *outlen);
int qv_pf_cp_gk_ecckey(qv_pf_cp_handle *h, unsigned char *qx, uint32_t *qxlen,
                       unsigned char *qy, uint32_t *qylen, unsigned char *d, uint32_t *dlen);
int qv_pf_cp_gk_dsa(qv_pf_cp_handle *h, const unsigned char *p, uint32_t plen,
                    const unsigned char *q, uint32_t qlen, const unsigned char *g, uint32_t glen,
                    unsigned char *y, uint32_t *ylen, unsigned char *x, uint32_t *xlen);
/* size: the private value's size in bytes; *bits (when given and not 0)
 * its bit length, and receives the bit length drawn. */
int qv_pf_cp_gk_dh(qv_pf_cp_handle *h, uint32_t size, uint32_t *bits, const unsigned char *p,
                   uint32_t plen, const unsigned char *q, uint32_t qlen, const unsigned char *g,
                   uint32_t glen, unsigned char *y, uint32_t *ylen, unsigned char *x,
                   uint32_t *xlen);

/* h null or of class rd: len bytes of the process-wide generator; 0, -1 for
 * a handle of another class, -2 when the generator refuses (more than 1024
 * bytes, or no entropy). */
int qv_pf_cp_rd_random(qv_pf_cp_handle *h, unsigned char *out, uint32_t len);

/* SM2 is not offered: these always return -1 and ignore their arguments. */
int qv_pf_cp_ac_sm2enc(qv_pf_cp_handle *h, ...);
int qv_pf_cp_ac_sm2dec(qv_pf_cp_handle *h, ...);
int qv_pf_cp_ac_sm2sig(qv_pf_cp_handle *h, ...);
int qv_pf_cp_ac_sm2vfy(qv_pf_cp_handle *h, ...);
int qv_pf_cp_gk_sm2key(qv_pf_cp_handle *h, ...);

#ifdef __cplusplus
}
#endif

#endif
