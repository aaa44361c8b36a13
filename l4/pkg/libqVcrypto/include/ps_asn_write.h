/* DER writer, SubjectPublicKeyInfo writers and certificate export.
 *
 * Every writer takes the address of a write position and the lower limit of
 * its buffer, writes its element immediately below the position and moves
 * the position down over it: structures are built from their last byte to
 * their first. Each returns the bytes written, or PS_LIMIT_FAIL (-9) when
 * the space left is too small (nothing is written then). */
#ifndef QV_PS_ASN_WRITE_H
#define QV_PS_ASN_WRITE_H

#include <stdint.h>

#include "ps_core.h"
#include "ps_pubkey.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Algorithm identifiers: the sum of the OID's content bytes. */
#define OID_RSA_KEY_ALG 645
#define OID_ECDSA_KEY_ALG 518
#define OID_MD5_RSA_SIG 648
#define OID_SHA1_RSA_SIG 649
#define OID_SHA256_RSA_SIG 655
#define OID_SHA384_RSA_SIG 656
#define OID_SHA512_RSA_SIG 657
#define OID_SHA1_ECDSA_SIG 520
#define OID_SHA256_ECDSA_SIG 524
#define OID_SHA384_ECDSA_SIG 525
#define OID_SHA512_ECDSA_SIG 526

int setAsnRawData(unsigned char **pp, const unsigned char *limit, const void *src, int len);
/* Lengths up to 65535; larger ones are refused with PS_ARG_FAIL. */
int setAsnLength(unsigned char **pp, const unsigned char *limit, uint32_t len);
int setAsnTag(unsigned char **pp, const unsigned char *limit, int tag);
int setAsnBig(psPool_t *pool, unsigned char **pp, const unsigned char *limit, const pstm_int *big);
/* Header of a SEQUENCE whose len content bytes are already written. */
int setAsnSequence(unsigned char **pp, const unsigned char *limit, uint32_t len);
int setAsnNull(unsigned char **pp, const unsigned char *limit);
int setAsnOID(unsigned char **pp, const unsigned char *limit, const unsigned char *oid, int len);
/* params_len 0: NULL parameters are written; otherwise params_len bytes of
 * parameters are already written below the position. */
int setAsnAlgorithmIdentifier(unsigned char **pp, const unsigned char *limit,
                              const unsigned char *oid, int len, int params_len);
int setAsnBool(unsigned char **pp, const unsigned char *limit, int value);
/* INTEGER of -128..255; other values are refused with PS_ARG_FAIL. */
int setAsnInteger(unsigned char **pp, const unsigned char *limit, int value);
int setAsnBitString(unsigned char **pp, const unsigned char *limit, const unsigned char *bits,
                    int nbits);
/* A primitive OCTET STRING. */
int setAsnConstructedOctetString(unsigned char **pp, const unsigned char *limit,
                                 const unsigned char *data, int len);

/* SubjectPublicKeyInfo of an RSA key (alg 645), or of the bare
 * AlgorithmIdentifier for the other identifiers with NULL parameters. */
int x509_write_publickey(psPool_t *pool, unsigned char **pp, const unsigned char *limit,
                         psPubKey_t *key, int alg);
/* SubjectPublicKeyInfo of an EC key on a named curve; x and y both null take
 * the key's own point. */
int x509_export_ecc_key(psPool_t *pool, unsigned char **pp, const unsigned char *limit,
                        psPubKey_t *key, int alg, const unsigned char *x, uint32_t xlen,
                        const unsigned char *y, uint32_t ylen);

/* ---- Certificate record ---- */
typedef struct {
  char *country, *state, *locality, *organization, *orgUnit, *commonName, *serialNumber, *title;
  /* string types: the tag byte of each value (0x0C UTF8String, 0x13 ...) */
  uint8_t countryType, stateType, localityType, organizationType, orgUnitType, commonNameType,
      serialNumberType, titleType;
} x509DNattributes_t;

/* Critical-extension flags: 1 << extension number. */
#define EXT_CRIT_KEY_USAGE 0x04
#define EXT_CRIT_SUBJ_KEY_ID 0x08
#define EXT_CRIT_AUTH_KEY_ID 0x10
#define KEY_USAGE_DECIPHER_ONLY 0x8000

typedef struct {
  uint32_t critFlags;
  uint32_t keyUsageFlags; /* bits 0-7 the first keyUsage byte; 0x8000 decipherOnly */
  struct {
    unsigned char *id;
    uint16_t len;
  } sk;
  struct {
    unsigned char *keyId;
    uint16_t keyLen;
    x509DNattributes_t attribs;
    unsigned char *serialNum;
    uint16_t serialNumLen;
  } ak;
  /* further Extension elements, already DER encoded, copied unchanged */
  unsigned char *otherExt;
  uint32_t otherExtLen;
  /* Set by psX509ParseCert (ps_x509.h); the export does not read them. */
  struct {
    int32_t cA;                /* 1 when basicConstraints says cA, else 0 */
    int32_t pathLenConstraint; /* -1 when absent */
  } bc;
  uint32_t ekuFlags; /* EXT_KEY_USAGE_*; 0 when the extension is absent */
} x509v3extensions_t;

typedef struct psX509Cert {
  int32_t version;
  unsigned char *serialNumber;
  uint16_t serialNumberLen;
  x509DNattributes_t issuer;
  x509DNattributes_t subject;
  char *notBefore, *notAfter;
  int32_t notBeforeTimeType, notAfterTimeType; /* 0x17 UTCTime, 0x18 GeneralizedTime */
  psPubKey_t publicKey;
  int32_t pubKeyAlgorithm;
  int32_t certAlgorithm; /* inside the TBS part */
  int32_t sigAlgorithm;  /* the outer one */
  x509v3extensions_t extensions;
  /* Set by psX509ParseCert (ps_x509.h); the export does not read them. */
  struct psX509Cert *next; /* the next certificate of a parsed chain */
  int32_t authStatus;      /* PS_CERT_AUTH_* of psX509AuthenticateCert */
  uint32_t authFailFlags;  /* PS_CERT_AUTH_FAIL_*_FLAG found while parsing */
  unsigned char *unparsedBin; /* this certificate's DER */
  uint32_t binLen;
  void *parsed; /* the parser's own record */
} psX509Cert_t;

/* Encodes cert as a signed DER X.509 v3 certificate. Returns its length and
 * copies it to out only when it is at most outlen; negative on error. */
int psX509ExportCertBinary(psPool_t *pool, const psX509Cert_t *cert, psPubKey_t *signing_key,
                           unsigned char *out, uint32_t outlen);

#ifdef __cplusplus
}
#endif

#endif
