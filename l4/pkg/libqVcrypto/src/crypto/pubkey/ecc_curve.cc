// The named curves of the library: TLS number, OID, size, order.
#include <mbedtls/ecp.h>

#include "ps_pubkey.h"

namespace {

const unsigned char kP192Oid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x01};
const unsigned char kP224Oid[] = {0x2B, 0x81, 0x04, 0x00, 0x21};
const unsigned char kP256Oid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const unsigned char kP384Oid[] = {0x2B, 0x81, 0x04, 0x00, 0x22};
const unsigned char kP521Oid[] = {0x2B, 0x81, 0x04, 0x00, 0x23};

constexpr int Sum(const unsigned char *p, int n) { return n == 0 ? 0 : p[0] + Sum(p + 1, n - 1); }

#define QV_CURVE(name, id, size, oid, order, grp) \
  {name, id, size, Sum(oid, sizeof(oid)), order, oid, sizeof(oid), grp}

const psEccCurve_t kCurves[] = {
    QV_CURVE("secp192r1", IANA_SECP192R1, 24, kP192Oid,
             "FFFFFFFFFFFFFFFFFFFFFFFF99DEF836146BC9B1B4D22831", MBEDTLS_ECP_DP_SECP192R1),
    QV_CURVE("secp224r1", IANA_SECP224R1, 28, kP224Oid,
             "FFFFFFFFFFFFFFFFFFFFFFFFFFFF16A2E0B8F03E13DD29455C5C2A3D",
             MBEDTLS_ECP_DP_SECP224R1),
    QV_CURVE("secp256r1", IANA_SECP256R1, 32, kP256Oid,
             "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551",
             MBEDTLS_ECP_DP_SECP256R1),
    QV_CURVE("secp384r1", IANA_SECP384R1, 48, kP384Oid,
             "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF581A0DB248B0A77AECEC19"
             "6ACCC52973",
             MBEDTLS_ECP_DP_SECP384R1),
    QV_CURVE("secp521r1", IANA_SECP521R1, 66, kP521Oid,
             "01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
             "FA51868783BF2F966B7FCC0148F709A5D03BB5C9B8899C47AEBB6FB71E91386409",
             MBEDTLS_ECP_DP_SECP521R1),
};

// The first curve whose field selected by key equals value.
int FindCurve(int psEccCurve_t::*key, int value, const psEccCurve_t **curve) {
  for (const psEccCurve_t &c : kCurves) {
    if (c.*key == value) {
      if (curve != nullptr) *curve = &c;
      return PS_SUCCESS;
    }
  }
  return PS_FAILURE;
}

}  // namespace

extern "C" int getEccParamByOid(int oid, const psEccCurve_t **curve) {
  return FindCurve(&psEccCurve_t::OIDsum, oid, curve);
}

extern "C" int getEccParamById(int curveId, const psEccCurve_t **curve) {
  return FindCurve(&psEccCurve_t::curveId, curveId, curve);
}
