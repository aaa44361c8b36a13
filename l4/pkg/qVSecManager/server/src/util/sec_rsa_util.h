// RSA key records, signature checks and public-key encryption of the
// security manager, and the DER reader for RSA public keys.
#ifndef QV_SEC_RSA_UTIL_H
#define QV_SEC_RSA_UTIL_H

#include <stdint.h>

#include "sec_der_reader.h"

// A big-endian byte string owned by its record.
typedef struct {
  uint8_t *data;
  uint32_t len;
} sec_rsa_part;

// Modulus and public exponent, then the private parts (unused by the
// public-key operations here). Zero-initialise before first use.
typedef struct {
  sec_rsa_part n, e, d, p, q, dp, dq, qinv;
} sec_rsa_key;

// Frees (wiped) the eight buffers and zeroes the lengths; -1 for NULL.
int rsa_key_destroy(sec_rsa_key *key);

// Signature selectors 0-5: PKCS#1 v1.5 with MD5, SHA-1, SHA-224, SHA-256,
// SHA-384, SHA-512; 6-10: PSS with SHA-1 to SHA-512 (any salt length).
// 0 when sig is a good signature over data; -1 NULL data or signature; -2
// key missing; -3 unsupported selector; -5 crypto open failed; -9 digest or
// verification failed.
int rsa_verify_data(int selector, const sec_rsa_key *key, const uint8_t *data, uint32_t data_len,
                    const uint8_t *sig, uint32_t sig_len);

// Encryption selectors 0-6: raw, PKCS#1 v1.5, OAEP with SHA-1, SHA-224,
// SHA-256, SHA-384, SHA-512. *out_len holds the capacity and receives the
// length. 0; -1 NULL input or output; -2 key missing; -3 unsupported
// selector; -5 crypto open failed; -6 encryption failed.
int rsa_enc_data(int selector, const sec_rsa_key *key, const uint8_t *in, uint32_t in_len,
                 uint8_t *out, uint32_t *out_len);

// n and e of a DER SubjectPublicKeyInfo into key (which must be empty). 0;
// -1 bad argument or outer element unreadable; -2 inner element unreadable
// or no memory; the crypto library's code when the key does not parse. On
// failure the record is destroyed.
int parse_rsa_der_pubkey(const uint8_t *der, uint32_t len, sec_rsa_key *key);

#endif
