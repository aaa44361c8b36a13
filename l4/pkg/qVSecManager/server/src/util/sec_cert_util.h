// X.509 certificate utilities of the security manager over the crypto
// library's certificate records (ps_x509.h).
#ifndef QV_SEC_CERT_UTIL_H
#define QV_SEC_CERT_UTIL_H

#include <stdint.h>

#include "ps_x509.h"
#include "sec_rsa_util.h"

// The process-wide certificate-validity switch (off by default): only while
// it is on does parse_cert_x509 with its check flag refuse a certificate the
// parser found not valid (outside its validity period).
void set_cert_validity_check(int on);
int get_cert_validity_check(void);

// Parses DER (one certificate or a chain) into *cert, freed with
// psX509FreeCert. 0; -1 bad argument or no memory; -2 parse failed; -3 a
// certificate carries validity flags (only with check and the switch on).
// *cert is NULL on failure.
int parse_cert_x509(psX509Cert_t **cert, int check, const uint8_t *der, uint32_t len);

// 0 when der parses with the validity check; -1 for empty data; else the
// code of parse_cert_x509.
int verify_cert(const uint8_t *der, uint32_t len);

// 0 when the image chain (leaf first) validates against one of the root
// certificates: each certificate authenticated by the next, the last by a
// root, every issuer's path-length constraint kept, and a leaf with an
// extended-key-usage extension allowed TLS server or client use; -1
// otherwise.
int verify_cert_chain(const uint8_t *root, uint32_t root_len, const uint8_t *image,
                      uint32_t image_len, int check);

// n and e of an RSA certificate into key (which must be empty). 0; -1 when
// the certificate is not RSA or memory runs out.
int get_rsa_pubkey_from_cert(sec_rsa_key *key, const psX509Cert_t *cert);

// 0 when sig is a PKCS#1 v1.5 SHA-256 signature over data by the RSA key of
// the DER certificate; -1 bad argument, parse failure or non-RSA key; else
// the code of rsa_verify_data.
int verify_image(const uint8_t *cert_der, uint32_t cert_len, const uint8_t *data, uint32_t data_len,
                 const uint8_t *sig, uint32_t sig_len);

// The serial of a generated certificate: 2 random bytes from random, the
// top bit cleared, drawn again while they are 0 (a serial must be
// positive), at most kSecCertSerialDraws times. 0 with serial set; the
// source's failure code; -1 when every draw gave 0.
constexpr int kSecCertSerialDraws = 16;
int draw_cert_serial(uint8_t serial[2], int (*random)(uint8_t *buf, uint32_t len));

// A new X.509 v3 certificate for subject_key (n and e), named
// C=CN, O=OU="CALDERWYNE", CN=name, issued under the subject name of
// issuer and signed (SHA-256, PKCS#1 v1.5) with signing_key (n, e and d),
// valid 2010-2050, with a serial of draw_cert_serial (sec_random_bytes) and
// the SHA-1 of its SubjectPublicKeyInfo as subject key identifier. *der is a heap buffer of
// at most 2048 bytes that the caller frees. 0; -1 bad argument; -2 failure
// (*der NULL, *der_len 0).
int generate_cert(const sec_rsa_key *signing_key, const psX509Cert_t *issuer,
                  const sec_rsa_key *subject_key, const char *name, uint8_t **der, uint32_t *der_len);

#endif
