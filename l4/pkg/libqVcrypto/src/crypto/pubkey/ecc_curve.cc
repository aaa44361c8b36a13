// The named curves of the library: TLS number, OID, size, order, and the
// mbed TLS group of each.
#include <mbedtls/ecp.h>
#include <string.h>

#include "crypto/pubkey/ecc_bridge.h"
#include "ps_pubkey.h"

namespace {

// Holds the constant table of supported curves, finds entries in it and builds their mbed TLS
// groups. The lookups return pointers into the table, so callers neither free nor change what they
// get, and key records can keep the pointer. LoadCurveGroup then follows the entry's group id:
// either mbed TLS loads the curve itself, or the group is filled from the constants kept here.
const unsigned char kP192Oid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x01};
const unsigned char kP224Oid[] = {0x2B, 0x81, 0x04, 0x00, 0x21};
const unsigned char kP256Oid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const unsigned char kP384Oid[] = {0x2B, 0x81, 0x04, 0x00, 0x22};
const unsigned char kP521Oid[] = {0x2B, 0x81, 0x04, 0x00, 0x23};
const unsigned char kBp224Oid[] = {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x05};
const unsigned char kBp256Oid[] = {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07};
const unsigned char kBp384Oid[] = {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0B};
const unsigned char kBp512Oid[] = {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0D};

// Adds the OID's content bytes, for instance 0x2B + 0x81 + 0x04 + 0x00 + 0x21 = 209 for kP224Oid.
constexpr int Sum(const unsigned char *p, int n) { return n == 0 ? 0 : p[0] + Sum(p + 1, n - 1); }

// Puts the arguments into the field order of psEccCurve_t. oid must be the array itself, since
// sizeof on a pointer would give the wrong length and sum.
#define QV_CURVE(name, std, id, size, oid, order, grp) \
  {name, id, size, Sum(oid, sizeof(oid)), order, oid, sizeof(oid), grp, std}

// The OID sums must stay distinct, because the lookup stops at the first match. They are now 520,
// 209, 526, 210, 211, 102, 104, 108 and 110 from top to bottom. Sizes are in bytes, rounded up:
// 521 bits take 66.
const psEccCurve_t kCurves[] = {
    QV_CURVE("ECC-192", "secp192r1", IANA_SECP192R1, 24, kP192Oid,
             "FFFFFFFFFFFFFFFFFFFFFFFF99DEF836146BC9B1B4D22831", MBEDTLS_ECP_DP_SECP192R1),
    QV_CURVE("ECC-224", "secp224r1", IANA_SECP224R1, 28, kP224Oid,
             "FFFFFFFFFFFFFFFFFFFFFFFFFFFF16A2E0B8F03E13DD29455C5C2A3D",
             MBEDTLS_ECP_DP_SECP224R1),
    QV_CURVE("ECC-256", "secp256r1", IANA_SECP256R1, 32, kP256Oid,
             "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551",
             MBEDTLS_ECP_DP_SECP256R1),
    QV_CURVE("ECC-384", "secp384r1", IANA_SECP384R1, 48, kP384Oid,
             "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF581A0DB248B0A77AECEC19"
             "6ACCC52973",
             MBEDTLS_ECP_DP_SECP384R1),
    QV_CURVE("ECC-521", "secp521r1", IANA_SECP521R1, 66, kP521Oid,
             "01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
             "FA51868783BF2F966B7FCC0148F709A5D03BB5C9B8899C47AEBB6FB71E91386409",
             MBEDTLS_ECP_DP_SECP521R1),
    QV_CURVE("BP-224", "brainpoolP224r1", 0, 28, kBp224Oid,
             "D7C134AA264366862A18302575D0FB98D116BC4B6DDEBCA3A5A7939F", MBEDTLS_ECP_DP_NONE),
    QV_CURVE("BP-256", "brainpoolP256r1", 26, 32, kBp256Oid,
             "A9FB57DBA1EEA9BC3E660A909D838D718C397AA3B561A6F7901E0E82974856A7",
             MBEDTLS_ECP_DP_BP256R1),
    QV_CURVE("BP-384", "brainpoolP384r1", 27, 48, kBp384Oid,
             "8CB91E82A3386D280F5D6F7E50E641DF152F7109ED5456B31F166E6CAC0425A7CF3AB6AF6B7FC3103B88"
             "3202E9046565",
             MBEDTLS_ECP_DP_BP384R1),
    QV_CURVE("BP-512", "brainpoolP512r1", 28, 64, kBp512Oid,
             "AADD9DB8DBE9C48B3FD4E6AE33C9FC07CB308DB3B3C9D20ED6639CCA70330870553E5C414CA92619418661"
             "197FAC10471DB1D381085DDADDB58796829CA90069",
             MBEDTLS_ECP_DP_BP512R1),
};

// brainpoolP224r1 (RFC 5639), which mbed TLS does not carry.
constexpr char kBp224P[] = "D7C134AA264366862A18302575D1D787B09F075797DA89F57EC8C0FF";
constexpr char kBp224A[] = "68A5E62CA9CE6C1C299803A6C1530B514E182AD8B0042A59CAD29F43";
constexpr char kBp224B[] = "2580F63CCFE44138870713B1A92369E33E2135D266DBB372386C400B";
constexpr char kBp224Gx[] = "0D9029AD2C7E5CF4340823B2A87DC68C9E4CE3174C1E6EFDEE12C07D";
constexpr char kBp224Gy[] = "58AA56F772C0726F24C6B89E4ECDAC24354B9E99CAA3F6D3761402CD";

// Only the order comes from curve; the field, coefficients and generator are fixed. A second table
// entry with MBEDTLS_ECP_DP_NONE would therefore get this curve's equation with its own order.
int LoadFromParameters(const psEccCurve_t *curve, mbedtls_ecp_group *grp) {
  if (mbedtls_mpi_read_string(&grp->P, 16, kBp224P) != 0 ||
      mbedtls_mpi_read_string(&grp->A, 16, kBp224A) != 0 ||
      mbedtls_mpi_read_string(&grp->B, 16, kBp224B) != 0 ||
      mbedtls_mpi_read_string(&grp->G.X, 16, kBp224Gx) != 0 ||
      mbedtls_mpi_read_string(&grp->G.Y, 16, kBp224Gy) != 0 ||
      mbedtls_mpi_lset(&grp->G.Z, 1) != 0 || mbedtls_mpi_read_string(&grp->N, 16, curve->order) != 0)
    return PS_MEM_FAIL;
  // The bit lengths have to be set by hand after P and N are read, as no mbed TLS loader runs for
  // this group. Both are 224 here: 56 hex digits with the top bit set.
  grp->pbits = mbedtls_mpi_bitlen(&grp->P);
  grp->nbits = mbedtls_mpi_bitlen(&grp->N);
  return PS_SUCCESS;
}

// The first curve whose field selected by key equals value.
int FindCurve(int psEccCurve_t::*key, int value, const psEccCurve_t **curve) {
  for (const psEccCurve_t &c : kCurves) {
    if (c.*key == value) {
      // A null curve turns the lookup into a plain test of whether the entry exists. On a miss
      // *curve is left untouched.
      if (curve != nullptr) *curve = &c;
      return PS_SUCCESS;
    }
  }
  return PS_FAILURE;
}

}  // namespace

// oid is the sum of the OID's bytes, not an identifier, so other OIDs can share it. A caller
// holding the real bytes has to compare them with the entry, as CurveByOid does.
extern "C" int getEccParamByOid(int oid, const psEccCurve_t **curve) {
  return FindCurve(&psEccCurve_t::OIDsum, oid, curve);
}

extern "C" int getEccParamById(int curveId, const psEccCurve_t **curve) {
  if (curveId <= 0) return PS_FAILURE;  // brainpoolP224r1 has no number
  return FindCurve(&psEccCurve_t::curveId, curveId, curve);
}

extern "C" int getEccParamByName(const char *name, const psEccCurve_t **curve) {
  if (name == nullptr) return PS_FAILURE;
  for (const psEccCurve_t &c : kCurves) {
    // The match is exact and case-sensitive.
    if (strcmp(c.name, name) == 0) {
      if (curve != nullptr) *curve = &c;
      return PS_SUCCESS;
    }
  }
  return PS_FAILURE;
}

namespace qv {

// grp must already be initialised, as the EcKeyPair constructor does. After a failure it may be
// partly filled, and its owner still frees it.
int LoadCurveGroup(const psEccCurve_t *curve, mbedtls_ecp_group *grp) {
  if (curve == nullptr || grp == nullptr) return PS_ARG_FAIL;
  // Tested first because mbed TLS has no curve under this id and its loader would return an error.
  if (curve->groupId == MBEDTLS_ECP_DP_NONE) return LoadFromParameters(curve, grp);
  return mbedtls_ecp_group_load(grp, static_cast<mbedtls_ecp_group_id>(curve->groupId)) == 0
             ? PS_SUCCESS
             : PS_FAILURE;
}

}  // namespace qv
