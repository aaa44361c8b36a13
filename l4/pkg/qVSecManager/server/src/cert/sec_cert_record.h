// One certificate: a slot of the certificate store and the certificate
// record of a TA image under verification share this layout.
#ifndef QV_SEC_CERT_RECORD_H
#define QV_SEC_CERT_RECORD_H

#include <stddef.h>
#include <stdint.h>

enum Sec_cert_type : int {
  kSecCertEmpty = 0,
  kSecCertTa = 2,         // a per-TA slot: signs only its own TA
  kSecCertCustomKey = 3,  // a custom-key slot: signs any TA
  kSecCertRecordSet = 4,  // installed by Verify_info::set_cert
  kSecCertCa = 5,         // the CA and the cycle-time certificate
};

constexpr int kSecCertDigestLen = 32;  // SHA-256

struct Sec_cert_record {
  int type;
  int digest_len;
  uint8_t digest[kSecCertDigestLen];
  int der_len;
  uint8_t *der;  // heap copy owned by the record
};
static_assert(offsetof(Sec_cert_record, digest) == 8, "digest");
static_assert(offsetof(Sec_cert_record, der_len) == 40, "DER length");
static_assert(sizeof(void *) != 4 || sizeof(Sec_cert_record) == 48, "48 bytes on the device");

// Frees the DER copy and zeroes the record.
void sec_cert_record_clear(Sec_cert_record *record);

#endif
