// RFC 5915 ECPrivateKey with a mandatory named-curve parameters field.
#include <mbedtls/asn1.h>
#include <string.h>

#include "ps_platform.h"
#include "ps_pubkey.h"

namespace {

// Reads a DER private key into a newly allocated key record. ec_parse_pri_key allocates the record
// and Parse walks the DER with one cursor: version, scalar, curve, then the optional public point.
// The scalar is stored before the curve is known, so its length is only held to a general minimum
// of 24 bytes, the scalar size of the smallest curve in the table. Parse frees nothing when it
// fails; its caller clears the half-filled record.
constexpr size_t kMinPrivateKeyBytes = 24;

// The curve whose OID content is exactly oid (the sum alone could name
// another OID with the same byte sum).
const psEccCurve_t *CurveByOid(const unsigned char *oid, size_t len) {
  const psEccCurve_t *curve = nullptr;
  int sum = 0;
  for (size_t i = 0; i < len; ++i) sum += oid[i];
  // The table is searched by byte sum, so a hit is only a candidate until the length and bytes are
  // compared below.
  if (getEccParamByOid(sum, &curve) != PS_SUCCESS) return nullptr;
  if (static_cast<size_t>(curve->oidLen) != len || memcmp(curve->oid, oid, len) != 0)
    return nullptr;
  return curve;
}

int Parse(psPubKey_t *key, unsigned char *p, const unsigned char *end) {
  psEccKey_t *ec = &key->key.ecc;
  size_t len = 0;
  int version = 0;
  unsigned char *priv = nullptr;
  size_t priv_len = 0;
  if (mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0)
    return PS_FAILURE;
  // From here on end is the end of the SEQUENCE, which bounds every later read by its stated
  // length.
  end = p + len;
  if (mbedtls_asn1_get_int(&p, end, &version) != 0 || version != 1) return PS_FAILURE;
  if (mbedtls_asn1_get_tag(&p, end, &priv_len, MBEDTLS_ASN1_OCTET_STRING) != 0 ||
      priv_len < kMinPrivateKeyBytes)
    return PS_FAILURE;
  priv = p;
  p += priv_len;
  if (pstm_init_for_read_unsigned_bin(key->pool, &ec->k, static_cast<uint32_t>(priv_len)) != 0 ||
      pstm_read_unsigned_bin(&ec->k, priv, static_cast<int>(priv_len)) != 0)
    return PS_MEM_FAIL;

  // parameters [0]: the named curve.
  if (mbedtls_asn1_get_tag(&p, end, &len,
                           MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_ASN1_CONSTRUCTED | 0) != 0 ||
      len == 0)
    return PS_FAILURE;
  const unsigned char *params_end = p + len;
  if (mbedtls_asn1_get_tag(&p, params_end, &len, MBEDTLS_ASN1_OID) != 0) return PS_FAILURE;
  ec->curve = CurveByOid(p, len);
  if (ec->curve == nullptr) return PS_FAILURE;
  // Continues after the whole parameters field, wherever the OID inside it ended.
  p = const_cast<unsigned char *>(params_end);
  key->keysize = static_cast<uint32_t>(2 * ec->curve->size);
  if (p == end || *p != (MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_ASN1_CONSTRUCTED | 1))
    return PS_SUCCESS;  // no public key: the key is not marked private

  // publicKey [1]: BIT STRING holding the X9.63 point.
  if (mbedtls_asn1_get_tag(&p, end, &len,
                           MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_ASN1_CONSTRUCTED | 1) != 0)
    return PS_FAILURE;
  const unsigned char *pub_end = p + len;
  // The content starts with the count of unused bits, which p + 1 steps over. An uncompressed
  // P-256 point gives len 66: that byte, then 65 bytes of point.
  if (mbedtls_asn1_get_tag(&p, pub_end, &len, MBEDTLS_ASN1_BIT_STRING) != 0 || len < 2)
    return PS_FAILURE;
  if (psEccX963ImportKey(key->pool, p + 1, static_cast<uint32_t>(len - 1), ec, ec->curve) !=
      PS_SUCCESS)
    return PS_FAILURE;
  // Must follow the import, which keeps the scalar in k but sets the type to PS_PUBKEY.
  ec->type = PS_PRIVKEY;
  return PS_SUCCESS;
}

}  // namespace

// *out stays null unless the whole parse succeeds, and then the caller owns the key and releases
// it with psFreePubKey.
extern "C" int ec_parse_pri_key(psPool_t *pool, const unsigned char *der, uint32_t len,
                                psPubKey_t **out) {
  if (out == nullptr) return PS_ARG_FAIL;
  *out = nullptr;
  if (der == nullptr) return PS_FAILURE;
  psPubKey_t *key = nullptr;
  if (psNewPubKey(pool, PS_ECC, &key) != PS_SUCCESS) {
    _psTrace("ec_parse_pri_key: no memory for the key\n");
    return PS_MEM_FAIL;
  }
  key->key.ecc.pool = pool;
  unsigned char *p = const_cast<unsigned char *>(der);
  int rc = Parse(key, p, der + len);
  if (rc != PS_SUCCESS) {
    // Wipes and frees any scalar digits Parse had already stored, along with the record.
    psFreePubKey(key);
    return rc == PS_MEM_FAIL ? PS_MEM_FAIL : PS_FAILURE;
  }
  *out = key;
  return PS_SUCCESS;
}

extern "C" int ecdsa_parse_pri_key(psPool_t *pool, const unsigned char *der, uint32_t len,
                                   psPubKey_t **out) {
  return ec_parse_pri_key(pool, der, len, out);
}
