// What the certificate reader keeps beside a record: the record's own mbed
// TLS certificate (its DER, names, key and signature), and the calendar
// clock the validity flags are judged by.
#ifndef QV_CRYPTO_X509_CERT_RECORD_H
#define QV_CRYPTO_X509_CERT_RECORD_H

#include <mbedtls/x509_crt.h>

#include <stdint.h>

#include "ps_x509.h"

namespace qv {

inline mbedtls_x509_crt *ParsedOf(psX509Cert_t *cert) {
  return static_cast<mbedtls_x509_crt *>(cert->parsed);
}

// Seconds since 1970 of a certificate time (UTC).
int64_t CertTimeSeconds(const mbedtls_x509_time &t);

// The calendar clock in seconds since 1970; false when it cannot be read.
bool CertClockNow(int64_t *now);

}  // namespace qv

#endif
