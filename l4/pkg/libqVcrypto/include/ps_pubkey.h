/* Public-key objects of the MatrixSSL-style interface: big integers, RSA and
 * EC keys, the public-key container, DSA; RSA key generation, DSA, EC
 * private-key parsing and ECDSA signing with DER output. */
#ifndef QV_PS_PUBKEY_H
#define QV_PS_PUBKEY_H

#include <mbedtls/ctr_drbg.h>
#include <stdint.h>

#include "ps_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Big integers: magnitude in little-endian 32-bit digits. ---- */
typedef uint32_t pstm_digit;
#define PSTM_ZPOS 0
#define PSTM_NEG 1
#define PSTM_OKAY PS_SUCCESS
#define PSTM_MEM PS_MEM_FAIL

typedef struct {
  int used;
  int alloc;
  int sign;
  pstm_digit *dp;
  psPool_t *pool;
} pstm_int;

int pstm_init(psPool_t *pool, pstm_int *a);
/* A number has at most PSTM_MAX_DIGITS digits (its bit count fits an int):
 * the two functions below refuse longer values with PS_LIMIT_FAIL before
 * they allocate or read anything. */
#define PSTM_MAX_DIGITS (0x7FFFFFFF / 32)
/* Initialises a for a value of len big-endian bytes. */
int pstm_init_for_read_unsigned_bin(psPool_t *pool, pstm_int *a, uint32_t len);
int pstm_read_unsigned_bin(pstm_int *a, const unsigned char *b, int len);
/* Writes the magnitude big-endian, pstm_unsigned_bin_size(a) bytes. */
int pstm_to_unsigned_bin(psPool_t *pool, const pstm_int *a, unsigned char *b);
int pstm_unsigned_bin_size(const pstm_int *a);
int pstm_count_bits(const pstm_int *a);
/* Wipes and releases the digits. */
void pstm_clear(pstm_int *a);

/* ---- RSA ---- */
typedef struct {
  pstm_int e, d, N, qP, dP, dQ, p, q;
  uint32_t size; /* bytes of N */
  int optimized; /* 1: the CRT parts may be used */
  psPool_t *pool;
} psRsaKey_t;

void psRsaClearKey(psRsaKey_t *key);

/* Generates an RSA key pair of bits bits with public exponent e into key.
 * 0, or PS_ARG_FAIL for e < 3, bits < 128, a null key or a failed run. */
int psRsaGenerateKeyPair(psPool_t *pool, psRsaKey_t *key, uint32_t bits, uint32_t e);

/* Raw RSA: in (at most key->size bytes, read as a number below N) raised to
 * e (type PS_PUBKEY) or d (PS_PRIVKEY; blinded, through the CRT parts when
 * the record completes to a full key, and the result checked with e). The
 * result is written in key->size bytes, left-padded; *outlen holds the
 * capacity and receives key->size. 0, PS_ARG_FAIL for a null argument, a
 * wrong type or size, or an input not below N, PS_OUTPUT_LENGTH for too
 * little room, PS_FAILURE when the operation fails: also for a private key
 * whose result does not give the input back under e (a d or CRT part that
 * does not belong to e, or no e at all); out is then untouched. */
int psRsaCrypt(psPool_t *pool, psRsaKey_t *key, const unsigned char *in, psSize_t inlen,
               unsigned char *out, psSize_t *outlen, uint8_t type, void *data);

/* PKCS#1 v1.5 signature over a DigestInfo of a 20, 32 or 48 byte digest
 * (SHA-1, SHA-256, SHA-384); other lengths: PS_UNSUPPORTED_FAIL. out takes
 * key->size bytes (outlen at least that). */
int privRsaEncryptSignedElement(psPool_t *pool, psRsaKey_t *key, const unsigned char *in,
                                uint32_t inlen, unsigned char *out, uint32_t outlen,
                                void *data);

/* ---- Elliptic curves ---- */
/* TLS named-curve numbers. */
#define IANA_SECP192R1 19
#define IANA_SECP224R1 21
#define IANA_SECP256R1 23
#define IANA_SECP384R1 24
#define IANA_SECP521R1 25

/* The nine named curves; name is the key of getEccParamByName ("ECC-192",
 * "ECC-224", "ECC-256", "ECC-384", "ECC-521", "BP-224", "BP-256", "BP-384",
 * "BP-512"), stdName the curve's standard name ("secp256r1",
 * "brainpoolP256r1"). */
typedef struct {
  const char *name;
  int curveId;       /* TLS named-curve number; 0 for brainpoolP224r1, which has none */
  int size;          /* bytes of a coordinate */
  int OIDsum;        /* sum of the OID's content bytes */
  const char *order; /* hexadecimal */
  const unsigned char *oid; /* OID content bytes */
  int oidLen;
  int groupId; /* mbed TLS group; MBEDTLS_ECP_DP_NONE: loaded from its parameters */
  const char *stdName;
} psEccCurve_t;

typedef struct {
  pstm_int x, y, z;
} psEccPoint_t;

#define PS_PUBKEY 1
#define PS_PRIVKEY 2

typedef struct {
  int type; /* PS_PRIVKEY when k is set */
  const psEccCurve_t *curve;
  psEccPoint_t pubkey;
  pstm_int k;
  psPool_t *pool;
} psEccKey_t;

/* Named curve by OID content-byte sum; 0 with *curve set, else PS_FAILURE. */
int getEccParamByOid(int oid, const psEccCurve_t **curve);
int getEccParamById(int curveId, const psEccCurve_t **curve);
int getEccParamByName(const char *name, const psEccCurve_t **curve);

void psEccClearKey(psEccKey_t *key);
/* Imports an X9.63 point (04 X Y) on key->curve (or on curve when given). */
int psEccX963ImportKey(psPool_t *pool, const unsigned char *in, uint32_t inlen,
                       psEccKey_t *key, const psEccCurve_t *curve);
/* A fresh key pair on curve from the library generator. */
int psEccMakeKeyEx(psPool_t *pool, psEccKey_t *key, const psEccCurve_t *curve, void *user);
/* Checks a DER ECDSA-Sig-Value over hash: *status 1 when valid, -1 when not. */
int psEcDsaValidateSignature(psPool_t *pool, const psEccKey_t *key, const unsigned char *sig,
                             uint16_t siglen, const unsigned char *hash, uint16_t hashlen,
                             int32_t *status, void *user);

/* ECDSA signature as DER (INTEGERs always carry their 0x00 sign byte); with
 * include_size the DER is preceded by its length as two big-endian bytes. */
int psEccSignHashForkeymaster(psPool_t *pool, const unsigned char *hash, uint32_t hashlen,
                              unsigned char *out, uint32_t outlen, psEccKey_t *key,
                              int *written, int include_size, void *user);

/* ---- Public-key container ---- */
typedef struct {
  union {
    psRsaKey_t rsa;
    psEccKey_t ecc;
  } key;
  uint32_t keysize;
  uint8_t type; /* PS_RSA, PS_ECC */
  psPool_t *pool;
} psPubKey_t;

int psNewPubKey(psPool_t *pool, uint8_t type, psPubKey_t **key);
/* Clears the key and releases the container. */
void psFreePubKey(psPubKey_t *key);

/* RFC 5915 ECPrivateKey with a named-curve parameters field. */
int ec_parse_pri_key(psPool_t *pool, const unsigned char *der, uint32_t len, psPubKey_t **out);
int ecdsa_parse_pri_key(psPool_t *pool, const unsigned char *der, uint32_t len,
                        psPubKey_t **out);

/* ---- DSA (FIPS 186-4) ---- */
typedef struct {
  psPool_t *pool;
  pstm_int p, q, g;
} psDsaParams_t;

typedef struct {
  int type; /* PS_PRIVKEY or PS_PUBKEY */
  pstm_int x, y;
} psDsaKey_t;

int psDsaParamsGen(psPool_t *pool, psDsaParams_t *params, uint32_t L, uint32_t N,
                   mbedtls_ctr_drbg_context *rng);
int psDsaKeyGen(psPool_t *pool, psDsaKey_t *key, const psDsaParams_t *params,
                mbedtls_ctr_drbg_context *rng);
int psDsaSignHash(psPool_t *pool, const psDsaKey_t *key, const psDsaParams_t *params,
                  const unsigned char *hash, uint32_t hashlen, pstm_int sig[2],
                  mbedtls_ctr_drbg_context *rng);
int psDsaVerifyHash(psPool_t *pool, const psDsaKey_t *key, const psDsaParams_t *params,
                    const unsigned char *hash, uint32_t hashlen, const pstm_int sig[2]);

#ifdef __cplusplus
}
#endif

#endif
