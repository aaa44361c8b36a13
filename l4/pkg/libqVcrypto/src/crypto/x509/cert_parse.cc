// psX509ParseCert and psX509FreeCert: DER certificates into certificate
// records, over mbed TLS's X.509 reader (which checks every length and
// refuses unknown critical extensions).
#include <mbedtls/asn1.h>
#include <mbedtls/oid.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "crypto/pubkey/mpi_bridge.h"
#include "crypto/x509/cert_record.h"

namespace {

// The copy belongs to the record and is released by FreeOne. An empty value gives an empty string,
// so null means only that memory ran out.
char *CopyText(const unsigned char *p, size_t len) {
  char *s = static_cast<char *>(malloc(len + 1));
  if (s == nullptr) return nullptr;
  memcpy(s, p, len);
  s[len] = '\0';
  return s;
}

// Adds up the encoded OID bytes to get the number that the OID_ constants are compared with. For
// sha256WithRSAEncryption, 2a 86 48 86 f7 0d 01 01 0b, the sum is 655.
int32_t OidSum(const mbedtls_x509_buf &oid) {
  int32_t sum = 0;
  for (size_t i = 0; i < oid.len; ++i) sum += oid.p[i];
  return sum;
}

bool OidIs(const mbedtls_x509_buf &oid, const char *want, size_t want_len) {
  return oid.len == want_len && memcmp(oid.p, want, want_len) == 0;
}
// name must be a string literal: sizeof then counts its bytes plus the closing zero, which is
// taken off. For a pointer it would give the pointer's size.
#define QV_OID_IS(oid, name) OidIs(oid, name, sizeof(name) - 1)

// The first value of each attribute the record has a field for.
bool CopyName(const mbedtls_x509_name *name, x509DNattributes_t *out) {
  for (; name != nullptr; name = name->next) {
    char **field = nullptr;
    uint8_t *type = nullptr;
    if (QV_OID_IS(name->oid, MBEDTLS_OID_AT_CN)) field = &out->commonName, type = &out->commonNameType;
    else if (QV_OID_IS(name->oid, MBEDTLS_OID_AT_COUNTRY)) field = &out->country, type = &out->countryType;
    else if (QV_OID_IS(name->oid, MBEDTLS_OID_AT_STATE)) field = &out->state, type = &out->stateType;
    else if (QV_OID_IS(name->oid, MBEDTLS_OID_AT_LOCALITY)) field = &out->locality, type = &out->localityType;
    else if (QV_OID_IS(name->oid, MBEDTLS_OID_AT_ORGANIZATION))
      field = &out->organization, type = &out->organizationType;
    else if (QV_OID_IS(name->oid, MBEDTLS_OID_AT_ORG_UNIT)) field = &out->orgUnit, type = &out->orgUnitType;
    else if (QV_OID_IS(name->oid, MBEDTLS_OID_AT_SERIAL_NUMBER))
      field = &out->serialNumber, type = &out->serialNumberType;
    else if (QV_OID_IS(name->oid, MBEDTLS_OID_AT_TITLE)) field = &out->title, type = &out->titleType;
    // Skips attributes without a field, and repeats: of two OU values the first stays. Overwriting
    // it would leak the earlier copy.
    if (field == nullptr || *field != nullptr) continue;
    *field = CopyText(name->val.p, name->val.len);
    // Fields copied so far stay in the record, and FreeOne releases them.
    if (*field == nullptr) return false;
    *type = static_cast<uint8_t>(name->val.tag);
  }
  return true;
}

// free accepts null, so a partly filled name can be passed. A text field added to CopyName must be
// added here too.
void FreeName(x509DNattributes_t *n) {
  for (char *s : {n->country, n->state, n->locality, n->organization, n->orgUnit, n->commonName,
                  n->serialNumber, n->title})
    free(s);
}

// Gives the time with a four-digit year and no separators: 5 March 2031, 07:08:09 becomes
// 20310305070809Z.
char *TimeText(const mbedtls_x509_time &t) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%04d%02d%02d%02d%02d%02dZ", t.year, t.mon, t.day, t.hour, t.min, t.sec);
  return CopyText(reinterpret_cast<const unsigned char *>(buf), strlen(buf));
}

// Sets one flag per listed purpose. Purposes without a flag of their own share
// EXT_KEY_USAGE_OTHER, so they are not lost.
uint32_t EkuFlags(const mbedtls_x509_sequence *seq) {
  uint32_t flags = 0;
  for (; seq != nullptr; seq = seq->next) {
    const mbedtls_x509_buf &o = seq->buf;
    if (QV_OID_IS(o, MBEDTLS_OID_ANY_EXTENDED_KEY_USAGE)) flags |= EXT_KEY_USAGE_ANY;
    else if (QV_OID_IS(o, MBEDTLS_OID_SERVER_AUTH)) flags |= EXT_KEY_USAGE_TLS_SERVER_AUTH;
    else if (QV_OID_IS(o, MBEDTLS_OID_CLIENT_AUTH)) flags |= EXT_KEY_USAGE_TLS_CLIENT_AUTH;
    else if (QV_OID_IS(o, MBEDTLS_OID_CODE_SIGNING)) flags |= EXT_KEY_USAGE_CODE_SIGNING;
    else if (QV_OID_IS(o, MBEDTLS_OID_EMAIL_PROTECTION)) flags |= EXT_KEY_USAGE_EMAIL_PROTECTION;
    else if (QV_OID_IS(o, MBEDTLS_OID_TIME_STAMPING)) flags |= EXT_KEY_USAGE_TIME_STAMPING;
    else if (QV_OID_IS(o, MBEDTLS_OID_OCSP_SIGNING)) flags |= EXT_KEY_USAGE_OCSP_SIGNING;
    else flags |= EXT_KEY_USAGE_OTHER;
  }
  return flags;
}

int CopyRsaKey(mbedtls_x509_crt *crt, psPubKey_t *out) {
  mbedtls_rsa_context *rsa = mbedtls_pk_rsa(crt->pk);
  qv::Mpi n, e;
  if (mbedtls_rsa_export(rsa, &n, nullptr, nullptr, nullptr, &e) != 0) return PS_PARSE_FAIL;
  // Set before the numbers are converted: if e fails after N was allocated, FreeOne sees PS_RSA
  // and clears the key.
  out->type = PS_RSA;
  if (qv::MpiToPstm(n.get(), &out->key.rsa.N, nullptr) != 0 ||
      qv::MpiToPstm(e.get(), &out->key.rsa.e, nullptr) != 0)
    return PS_MEM_FAIL;
  out->key.rsa.size = static_cast<uint32_t>(mbedtls_rsa_get_len(rsa));
  out->keysize = out->key.rsa.size;
  return PS_SUCCESS;
}

// Fills rec from its parsed certificate.
int Fill(psX509Cert_t *rec, mbedtls_x509_crt *crt) {
  // Must come first: from here on FreeOne(rec) also releases crt, so ParseOne frees only rec when
  // a later step fails.
  rec->parsed = crt;
  // Points into the DER copy held by the parsed certificate, so it is valid as long as the record
  // and must not be freed on its own.
  rec->unparsedBin = crt->raw.p;
  rec->binLen = static_cast<uint32_t>(crt->raw.len);
  // mbed TLS counts versions from 1 and the record from 0, so a v3 certificate has 2 here.
  rec->version = crt->version - 1;
  rec->serialNumber = static_cast<unsigned char *>(malloc(crt->serial.len));
  // malloc(0) may return null, so null is an error only when there are bytes to store.
  if (rec->serialNumber == nullptr && crt->serial.len != 0) return PS_MEM_FAIL;
  if (crt->serial.len != 0) memcpy(rec->serialNumber, crt->serial.p, crt->serial.len);
  rec->serialNumberLen = static_cast<uint16_t>(crt->serial.len);  // mbed TLS caps it at 32
  if (!CopyName(&crt->issuer, &rec->issuer) || !CopyName(&crt->subject, &rec->subject)) return PS_MEM_FAIL;
  rec->notBefore = TimeText(crt->valid_from);
  rec->notAfter = TimeText(crt->valid_to);
  if (rec->notBefore == nullptr || rec->notAfter == nullptr) return PS_MEM_FAIL;
  // Both types are the same because TimeText writes one format, whichever form the certificate
  // used.
  rec->notBeforeTimeType = rec->notAfterTimeType = 0x18;
  rec->certAlgorithm = rec->sigAlgorithm = OidSum(crt->sig_oid);  // mbed TLS checks both agree

  switch (mbedtls_pk_get_type(&crt->pk)) {
    case MBEDTLS_PK_RSA: {
      rec->pubKeyAlgorithm = OID_RSA_KEY_ALG;
      int rc = CopyRsaKey(crt, &rec->publicKey);
      if (rc != PS_SUCCESS) return rc;
      break;
    }
    case MBEDTLS_PK_ECKEY:
    case MBEDTLS_PK_ECKEY_DH:
    case MBEDTLS_PK_ECDSA:
      // The point stays in the parsed certificate; the record names the kind.
      rec->pubKeyAlgorithm = OID_ECDSA_KEY_ALG;
      rec->publicKey.type = PS_ECC;
      // Rounds bits up to bytes: 256 bits give 32, and 521 bits give 66.
      rec->publicKey.keysize = static_cast<uint32_t>((mbedtls_pk_get_bitlen(&crt->pk) + 7) / 8);
      break;
    // Another kind of key does not fail the parse; the caller has to look for PS_NOKEY.
    default:
      rec->pubKeyAlgorithm = 0;
      rec->publicKey.type = PS_NOKEY;
  }

  x509v3extensions_t &ext = rec->extensions;
  ext.bc.cA = (crt->ext_types & MBEDTLS_X509_EXT_BASIC_CONSTRAINTS) && crt->ca_istrue ? 1 : 0;
  // mbed TLS stores pathLenConstraint + 1, 0 for none.
  ext.bc.pathLenConstraint = crt->max_pathlen > 0 ? crt->max_pathlen - 1 : -1;
  // Without the extension the flags keep the 0 from calloc.
  if (crt->ext_types & MBEDTLS_X509_EXT_KEY_USAGE) ext.keyUsageFlags = crt->key_usage;
  if (crt->ext_types & MBEDTLS_X509_EXT_EXTENDED_KEY_USAGE) ext.ekuFlags = EkuFlags(&crt->ext_key_usage);

  int64_t now = 0;
  // A certificate outside its validity period, or a clock that cannot be read, only sets a flag
  // and the parse still succeeds. The first and last second of the period count as valid.
  if (!qv::CertClockNow(&now) || now < qv::CertTimeSeconds(crt->valid_from) ||
      now > qv::CertTimeSeconds(crt->valid_to))
    rec->authFailFlags |= PS_CERT_AUTH_FAIL_DATE_FLAG;
  return PS_SUCCESS;
}

// Also handles a record that Fill left half done, because calloc made the unset pointers null. It
// does not follow next; psX509FreeCert walks the list.
void FreeOne(psX509Cert_t *rec) {
  FreeName(&rec->issuer);
  FreeName(&rec->subject);
  free(rec->notBefore);
  free(rec->notAfter);
  free(rec->serialNumber);
  if (rec->publicKey.type == PS_RSA) psRsaClearKey(&rec->publicKey.key.rsa);
  if (mbedtls_x509_crt *crt = qv::ParsedOf(rec)) {
    // This releases only what the structure holds. The structure itself came from calloc in
    // ParseOne and needs its own free.
    mbedtls_x509_crt_free(crt);
    free(crt);
  }
  free(rec);
}

// One certificate at p (its outer SEQUENCE tells its length) into a new
// record; *used receives its length.
int ParseOne(const unsigned char *p, const unsigned char *end, psX509Cert_t **out, size_t *used) {
  // q moves past the header while p stays, so q - p is the header size. The header 30 82 03 e4
  // gives 4 + 996 = 1000 bytes. A length running past end is refused here.
  unsigned char *q = const_cast<unsigned char *>(p);
  size_t len = 0;
  if (mbedtls_asn1_get_tag(&q, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0)
    return PS_PARSE_FAIL;
  *used = static_cast<size_t>(q - p) + len;
  auto *rec = static_cast<psX509Cert_t *>(calloc(1, sizeof(psX509Cert_t)));
  auto *crt = static_cast<mbedtls_x509_crt *>(calloc(1, sizeof(mbedtls_x509_crt)));
  if (rec == nullptr || crt == nullptr) {
    free(rec);
    free(crt);
    return PS_MEM_FAIL;
  }
  mbedtls_x509_crt_init(crt);
  // Passing *used, not the rest of the input, keeps the reader within this certificate.
  int rc = mbedtls_x509_crt_parse_der(crt, p, *used);
  if (rc != 0) {
    // rec->parsed is not set yet, so crt has to be released by hand here.
    mbedtls_x509_crt_free(crt);
    free(crt);
    free(rec);
    return rc == MBEDTLS_ERR_X509_ALLOC_FAILED ? PS_MEM_FAIL : PS_PARSE_FAIL;
  }
  rc = Fill(rec, crt);
  if (rc != PS_SUCCESS) {
    FreeOne(rec);
    return rc;
  }
  *out = rec;
  return PS_SUCCESS;
}

}  // namespace

// Reads certificates laid end to end and links their records in input order. It is all or nothing:
// one bad certificate frees the records already made. Success returns size, since the whole input
// was used.
extern "C" int32_t psX509ParseCert(psPool_t *, const unsigned char *pp, uint32_t size,
                                   psX509Cert_t **outcert, int32_t flags) {
  if (outcert == nullptr) return PS_ARG_FAIL;
  *outcert = nullptr;
  // The upper limit on size keeps the returned count positive, so it cannot be mistaken for an
  // error code.
  if (pp == nullptr || size == 0 || flags != 0 || size > INT32_MAX) return PS_ARG_FAIL;
  const unsigned char *p = pp, *end = pp + size;
  // tail is the link that the next record goes into: head at first, then the next field of the
  // last record. ParseOne writes it only on success, so the list stays properly ended when a later
  // certificate fails.
  psX509Cert_t *head = nullptr, **tail = &head;
  while (p < end) {
    size_t used = 0;
    int rc = ParseOne(p, end, tail, &used);
    if (rc != PS_SUCCESS) {
      psX509FreeCert(head);
      return rc;
    }
    tail = &(*tail)->next;
    p += used;
  }
  *outcert = head;
  return static_cast<int32_t>(size);
}

extern "C" void psX509FreeCert(psX509Cert_t *cert) {
  while (cert != nullptr) {
    // Read before FreeOne releases the record that holds it.
    psX509Cert_t *next = cert->next;
    FreeOne(cert);
    cert = next;
  }
}
