// generate_cert: an X.509 certificate for an RSA public key, issued under a
// parsed issuer certificate and signed with an RSA private key.
#include <stdlib.h>
#include <string.h>

#include "ps_asn_write.h"
#include "sec_cert_util.h"
#include "sec_digest_util.h"
#include "sec_log.h"

namespace {

constexpr const char *kModule = "sec_cert_util";
constexpr uint32_t kMaxCert = 2048;
// The modulus of an 8192-bit key takes 1024 bytes, which leaves 176 for the exponent, the
// algorithm identifier and the DER headers.
constexpr uint32_t kSpkiRoom = 1200;  // SubjectPublicKeyInfo of up to 8192 bits

bool Has(const sec_rsa_part &p) { return p.data != nullptr && p.len != 0; }

// Sizes the integer from the part's byte count, then reads the bytes as an unsigned big-endian
// number. Callers chain calls on PS_SUCCESS, so the first failure code is the one they log.
int Load(pstm_int *to, const sec_rsa_part &from) {
  int rc = pstm_init_for_read_unsigned_bin(nullptr, to, from.len);
  return rc == PS_SUCCESS ? pstm_read_unsigned_bin(to, from.data, int(from.len)) : rc;
}

// Big integers and buffers of one run, cleared and freed on return.
struct Work {
  psPubKey_t signer{};
  psX509Cert_t cert{};
  // The serial and the key identifier live here because the certificate record holds plain
  // pointers to them, which must stay valid until the export has run.
  uint8_t serial[2] = {0, 0};
  uint8_t *spki = nullptr;
  uint8_t ski[20] = {0};
  uint8_t *out = nullptr;
  // Runs on early returns too, when the keys may still be zeroed or half loaded. The record's
  // names and dates are borrowed or static, so just the two keys and the two buffers are released.
  ~Work() {
    psRsaClearKey(&signer.key.rsa);
    psRsaClearKey(&cert.publicKey.key.rsa);
    free(spki);
    free(out);
  }
};

}  // namespace

int draw_cert_serial(uint8_t serial[2], int (*random)(uint8_t *buf, uint32_t len)) {
  for (int draw = 0; draw < kSecCertSerialDraws; ++draw) {
    if (const int rc = random(serial, 2); rc != 0) return rc;
    // A DER INTEGER whose top bit is set reads as negative, so 0xFF 0xFF becomes 0x7F 0xFF. The
    // zero test has to follow the mask, since 0x80 0x00 turns into zero here.
    serial[0] &= 0x7F;
    if (serial[0] != 0 || serial[1] != 0) return 0;
  }
  return -1;
}

int generate_cert(const sec_rsa_key *signing_key, const psX509Cert_t *issuer,
                  const sec_rsa_key *subject_key, const char *name, uint8_t **der, uint32_t *der_len) {
  // Cleared ahead of the argument check so that a refused call also leaves the outputs empty;
  // either pointer may itself be null.
  if (der != nullptr) *der = nullptr;
  if (der_len != nullptr) *der_len = 0;
  if (signing_key == nullptr || issuer == nullptr || subject_key == nullptr || name == nullptr ||
      der == nullptr || der_len == nullptr) {
    SEC_LOG_ERR(kModule, "check parameters failed! error");
    return -1;
  }
  if (!Has(subject_key->n) || !Has(subject_key->e)) {
    SEC_LOG_ERR(kModule, "keypair Algorithm does not support.");
    return -2;
  }
  // The private exponent is needed to sign. Just n, e and d are loaded below, so the key's primes
  // are not required.
  if (!Has(signing_key->n) || !Has(signing_key->e) || !Has(signing_key->d)) {
    SEC_LOG_ERR(kModule, "signature Algorithm does not support.");
    return -2;
  }
  Work w;
  psX509Cert_t &c = w.cert;
  c.publicKey.type = PS_RSA;
  int rc = Load(&c.publicKey.key.rsa.N, subject_key->n);
  if (rc == PS_SUCCESS) rc = Load(&c.publicKey.key.rsa.e, subject_key->e);
  if (rc != PS_SUCCESS) {
    SEC_LOG_ERR(kModule, "Failed to parse the public key,err:%d!", rc);
    return -2;
  }
  // The key size is the modulus length in bytes, 384 for a 3072-bit key; n must therefore come
  // without leading zero bytes.
  c.publicKey.key.rsa.size = subject_key->n.len;
  w.signer.type = PS_RSA;
  rc = Load(&w.signer.key.rsa.N, signing_key->n);
  if (rc == PS_SUCCESS) rc = Load(&w.signer.key.rsa.e, signing_key->e);
  if (rc == PS_SUCCESS) rc = Load(&w.signer.key.rsa.d, signing_key->d);
  if (rc != PS_SUCCESS) {
    SEC_LOG_ERR(kModule, "Failed to parse the prikey key,err:%d!", rc);
    return -2;
  }
  w.signer.key.rsa.size = signing_key->n.len;

  // X.509 counts versions from zero, so 2 means version 3, the one that permits extensions.
  c.version = 2;
  c.issuer = issuer->subject;  // borrowed strings; the export only reads them
  rc = draw_cert_serial(w.serial, sec_random_bytes);
  if (rc != 0) {
    SEC_LOG_ERR(kModule, "Failed to generate the serial number,err:%d", rc);
    return -2;
  }
  c.serialNumber = w.serial;
  c.serialNumberLen = sizeof w.serial;
  static char kNotBefore[] = "20100101000000Z", kNotAfter[] = "20500101000000Z";
  static char kCountry[] = "CN", kOrg[] = "CALDERWYNE";
  c.notBefore = kNotBefore;
  c.notAfter = kNotAfter;
  // 0x18 is the ASN.1 tag of GeneralizedTime and has to match the four-digit years in the date
  // strings.
  c.notBeforeTimeType = c.notAfterTimeType = 0x18;
  c.subject.country = kCountry;
  // 0x13 tags a PrintableString, and 0x0C below a UTF8String.
  c.subject.countryType = 0x13;
  c.subject.organization = kOrg;
  c.subject.organizationType = 0x0C;
  c.subject.orgUnit = kOrg;
  c.subject.orgUnitType = 0x0C;
  // The record's field is not const, but the name stays the caller's: Work's destructor does not
  // free it.
  c.subject.commonName = const_cast<char *>(name);
  c.subject.commonNameType = 0x0C;
  c.pubKeyAlgorithm = OID_RSA_KEY_ALG;
  c.certAlgorithm = c.sigAlgorithm = OID_SHA256_RSA_SIG;
  c.extensions.keyUsageFlags = 0xA0;  // digitalSignature, keyEncipherment

  w.spki = static_cast<uint8_t *>(malloc(kSpkiRoom));
  w.out = static_cast<uint8_t *>(malloc(kMaxCert));
  if (w.spki == nullptr || w.out == nullptr) {
    SEC_LOG_ERR(kModule, "Not enough memory.");
    return -2;
  }
  // The writer fills the buffer from its end towards its start, so pos begins one past the last
  // byte. Afterwards it points at the first byte of the encoding and rc holds the length, which is
  // what the digest below reads.
  uint8_t *pos = w.spki + kSpkiRoom;
  rc = x509_write_publickey(nullptr, &pos, w.spki, &c.publicKey, OID_RSA_KEY_ALG);
  if (rc <= 0) {
    SEC_LOG_ERR(kModule, "Failed to generate SubjectPublicKeyInfo ,err:%d", rc);
    return -2;
  }
  uint32_t ski_len = sizeof w.ski;
  rc = qv_digest(SEC_DIGEST_SHA1, pos, uint32_t(rc), w.ski, &ski_len);
  if (rc != 0) {
    SEC_LOG_ERR(kModule, "Failed to generate subjectKeyIdentifier ,err:%d", rc);
    return -2;
  }
  c.extensions.sk.id = w.ski;
  c.extensions.sk.len = uint16_t(ski_len);

  const int len = psX509ExportCertBinary(nullptr, &c, &w.signer, w.out, kMaxCert);
  if (len <= 0 || uint32_t(len) > kMaxCert) {
    SEC_LOG_ERR(kModule, "Failed to generate x509 cert ,err:%d", len);
    return -2;
  }
  *der = w.out;
  *der_len = uint32_t(len);
  // Ownership has passed to the caller; without this the destructor would free the returned
  // buffer.
  w.out = nullptr;
  return 0;
}
