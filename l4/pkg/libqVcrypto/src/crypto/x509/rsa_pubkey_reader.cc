// getAsnRsaPubKey: the RSAPublicKey inside a SubjectPublicKeyInfo's BIT
// STRING, read with mbed TLS's DER primitives (which check every length
// against the bytes that remain).
#include <mbedtls/asn1.h>

#include "ps_x509.h"

namespace {

// A positive INTEGER without its sign byte; false for a negative, zero or
// badly encoded one.
bool ReadPositive(unsigned char **p, const unsigned char *end, const unsigned char **value,
                  size_t *len) {
  size_t n = 0;
  if (mbedtls_asn1_get_tag(p, end, &n, MBEDTLS_ASN1_INTEGER) != 0 || n == 0) return false;
  const unsigned char *v = *p;
  *p += n;
  if ((v[0] & 0x80) != 0) return false;  // negative
  if (v[0] == 0 && n > 1 && (v[1] & 0x80) == 0) return false;  // not minimal
  if (v[0] == 0) {
    ++v;
    --n;
  }
  if (n == 0) return false;  // zero
  *value = v;
  *len = n;
  return true;
}

int Load(pstm_int *a, const unsigned char *v, size_t n) {
  int rc = pstm_init_for_read_unsigned_bin(nullptr, a, static_cast<uint32_t>(n));
  if (rc == PS_SUCCESS) rc = pstm_read_unsigned_bin(a, v, static_cast<int>(n));
  return rc == PS_SUCCESS ? PS_SUCCESS : PS_MEM_FAIL;
}

}  // namespace

extern "C" int32_t getAsnRsaPubKey(psPool_t *, const unsigned char **pp, psSize_t len,
                                   psRsaKey_t *key) {
  if (pp == nullptr || *pp == nullptr || key == nullptr) return PS_ARG_FAIL;
  *key = psRsaKey_t{};
  unsigned char *p = const_cast<unsigned char *>(*pp);
  const unsigned char *end = p + len;
  size_t bits_len = 0;
  if (mbedtls_asn1_get_bitstring_null(&p, end, &bits_len) != 0) return PS_PARSE_FAIL;
  const unsigned char *bits_end = p + bits_len;
  size_t seq_len = 0;
  if (mbedtls_asn1_get_tag(&p, bits_end, &seq_len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0 ||
      p + seq_len != bits_end)
    return PS_PARSE_FAIL;
  const unsigned char *n = nullptr, *e = nullptr;
  size_t n_len = 0, e_len = 0;
  if (!ReadPositive(&p, bits_end, &n, &n_len) || !ReadPositive(&p, bits_end, &e, &e_len) || p != bits_end)
    return PS_PARSE_FAIL;
  if (Load(&key->N, n, n_len) != PS_SUCCESS || Load(&key->e, e, e_len) != PS_SUCCESS) {
    psRsaClearKey(key);
    return PS_MEM_FAIL;
  }
  key->size = static_cast<uint32_t>(n_len);
  key->optimized = 0;
  *pp = bits_end;
  return PS_SUCCESS;
}
