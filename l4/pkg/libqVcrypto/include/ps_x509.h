/* X.509 certificate reading: parsing DER certificates (one or a chain) into
 * the certificate records of ps_asn_write.h, checking a certificate against
 * its issuer, and reading an RSA public key. Parsing runs on mbed TLS's X.509
 * reader; the records carry what the TEE services look at. */
#ifndef QV_PS_X509_H
#define QV_PS_X509_H

#include <stdint.h>

#include "ps_asn_write.h"
#include "ps_core.h"
#include "ps_pubkey.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PS_PARSE_FAIL (-31)

/* authFailFlags: what the parser found wrong with a certificate. */
#define PS_CERT_AUTH_FAIL_KEY_USAGE_FLAG 0x01
#define PS_CERT_AUTH_FAIL_EKU_FLAG 0x02
#define PS_CERT_AUTH_FAIL_SUBJECT_FLAG 0x04
#define PS_CERT_AUTH_FAIL_DATE_FLAG 0x08 /* outside its validity, or no clock */

/* authStatus, and the results of psX509AuthenticateCert. */
#define PS_CERT_AUTH_NONE 0
#define PS_CERT_AUTH_PASS 1
#define PS_CERT_AUTH_FAIL_BC (-40)        /* issuer is not a CA */
#define PS_CERT_AUTH_FAIL_DN (-41)        /* issuer name does not match */
#define PS_CERT_AUTH_FAIL_SIG (-42)       /* signature does not verify */
#define PS_CERT_AUTH_FAIL (-44)           /* unsupported signature algorithm */
#define PS_CERT_AUTH_FAIL_EXTENSION (-45) /* issuer's keyUsage lacks keyCertSign */

/* extensions.ekuFlags: the purposes the extendedKeyUsage extension lists. */
#define EXT_KEY_USAGE_ANY (1u << 0)
#define EXT_KEY_USAGE_TLS_SERVER_AUTH (1u << 1)
#define EXT_KEY_USAGE_TLS_CLIENT_AUTH (1u << 2)
#define EXT_KEY_USAGE_CODE_SIGNING (1u << 3)
#define EXT_KEY_USAGE_EMAIL_PROTECTION (1u << 4)
#define EXT_KEY_USAGE_TIME_STAMPING (1u << 8)
#define EXT_KEY_USAGE_OCSP_SIGNING (1u << 9)
#define EXT_KEY_USAGE_OTHER (1u << 31) /* a purpose not named above */

/* Parses size bytes of DER: one certificate or several back to back, into a
 * chain of records (*outcert, linked by next) that psX509FreeCert releases.
 * flags must be 0. Each record gets its names, validity times as
 * "YYYYMMDDHHMMSSZ", serial number, algorithms (pubKeyAlgorithm 645 for RSA,
 * 518 for EC), basic constraints, key usages, its RSA public key (n and e)
 * and authFailFlags: PS_CERT_AUTH_FAIL_DATE_FLAG when the port's clock
 * (psGetTime) is outside the validity or cannot be read. Returns the bytes
 * parsed (size); PS_ARG_FAIL, PS_PARSE_FAIL for anything that is not whole
 * DER certificates (PEM text included), PS_MEM_FAIL. *outcert is NULL on
 * failure. */
int32_t psX509ParseCert(psPool_t *pool, const unsigned char *pp, uint32_t size,
                        psX509Cert_t **outcert, int32_t flags);

/* Frees a chain built by psX509ParseCert; NULL is accepted. */
void psX509FreeCert(psX509Cert_t *cert);

/* Checks the first record of subjectCert against the first record of
 * issuerCert: the subject's issuer name equals the issuer's subject name
 * byte for byte, the issuer is a CA (basicConstraints cA) whose keyUsage, if
 * present, allows keyCertSign, and the subject's signature verifies with the
 * issuer's key. Sets subjectCert->authStatus to PS_CERT_AUTH_PASS or to the
 * failure, which is also returned (and *failedCert, when given, set to the
 * subject); PS_ARG_FAIL for NULL certificates, PS_MEM_FAIL without memory.
 * Path-length constraints span chains and are the caller's to check
 * (extensions.bc). hwCtx and poolUserPtr are not used. */
int32_t psX509AuthenticateCert(psPool_t *pool, psX509Cert_t *subjectCert,
                               psX509Cert_t *issuerCert, psX509Cert_t **failedCert,
                               void *hwCtx, void *poolUserPtr);

/* Reads, at *pp with len bytes left, a BIT STRING (no unused bits) holding
 * exactly a SEQUENCE of two positive INTEGERs n and e, into key (n, e and
 * size; a public key), and moves *pp past the BIT STRING. 0, PS_ARG_FAIL,
 * PS_PARSE_FAIL, PS_MEM_FAIL; key is left cleared on failure. */
int32_t getAsnRsaPubKey(psPool_t *pool, const unsigned char **pp, psSize_t len,
                        psRsaKey_t *key);

#ifdef __cplusplus
}
#endif

#endif
