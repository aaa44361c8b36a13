// The OIDs of the algorithm identifiers the writers know.
#include "crypto/keyformat/algorithm_oids.h"

#include "ps_asn_write.h"

namespace qv {
namespace {

// Variadic because the byte list contains commas. Each name becomes a real array, which the sizeof
// in QV_ENTRY depends on.
#define QV_OID(name, ...) const unsigned char name[] = {__VA_ARGS__}
QV_OID(kRsaEncryption, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01);
QV_OID(kSha1Rsa, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05);
QV_OID(kSha256Rsa, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B);
QV_OID(kSha384Rsa, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0C);
QV_OID(kSha512Rsa, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0D);
QV_OID(kEcPublicKey, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01);
QV_OID(kSha1Ecdsa, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x01);
QV_OID(kSha256Ecdsa, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02);
QV_OID(kSha384Ecdsa, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x03);
QV_OID(kSha512Ecdsa, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x04);
#undef QV_OID

// Identifier 517 is what callers pass for an ECDSA-with-SHA256 key; it is
// written with that OID.
constexpr int kEcdsaSha256Alias = 517;

// oid must be an array name here; for a pointer, sizeof would give the pointer's size instead of
// the OID's length.
#define QV_ENTRY(id, oid) {id, {oid, sizeof(oid)}}
struct Entry {
  int alg;
  Oid oid;
};
// Searched by both lookups, so these identifiers can be written with or without NULL parameters.
const Entry kEcdsaSignatures[] = {
    QV_ENTRY(OID_SHA1_ECDSA_SIG, kSha1Ecdsa), QV_ENTRY(OID_SHA256_ECDSA_SIG, kSha256Ecdsa),
    QV_ENTRY(OID_SHA384_ECDSA_SIG, kSha384Ecdsa), QV_ENTRY(OID_SHA512_ECDSA_SIG, kSha512Ecdsa)};
// Reached through NullParamsOid alone: NoParamsOid refuses these identifiers, kEcdsaSha256Alias
// among them.
const Entry kNullOnly[] = {
    QV_ENTRY(OID_RSA_KEY_ALG, kRsaEncryption),    QV_ENTRY(OID_SHA1_RSA_SIG, kSha1Rsa),
    QV_ENTRY(OID_SHA256_RSA_SIG, kSha256Rsa),     QV_ENTRY(OID_SHA384_RSA_SIG, kSha384Rsa),
    QV_ENTRY(OID_SHA512_RSA_SIG, kSha512Rsa),     QV_ENTRY(kEcdsaSha256Alias, kSha256Ecdsa),
    QV_ENTRY(OID_ECDSA_KEY_ALG, kEcPublicKey)};
#undef QV_ENTRY

// Linear search; *oid is written only on a match.
bool Find(const Entry *table, size_t n, int alg, Oid *oid) {
  for (size_t i = 0; i < n; ++i) {
    if (table[i].alg == alg) {
      *oid = table[i].oid;
      return true;
    }
  }
  return false;
}

}  // namespace

// Accepts the entries of both tables, with kNullOnly looked at first.
bool NullParamsOid(int alg, Oid *oid) {
  return Find(kNullOnly, sizeof(kNullOnly) / sizeof(kNullOnly[0]), alg, oid) ||
         Find(kEcdsaSignatures, sizeof(kEcdsaSignatures) / sizeof(kEcdsaSignatures[0]), alg, oid);
}

bool NoParamsOid(int alg, Oid *oid) {
  return Find(kEcdsaSignatures, sizeof(kEcdsaSignatures) / sizeof(kEcdsaSignatures[0]), alg, oid);
}

int WriteAlgorithmIdentifier(unsigned char **pp, const unsigned char *limit, int alg,
                             bool null_params) {
  // Stays empty when the lookup fails, and the function then returns before writing anything.
  Oid oid{};
  if (!(null_params ? NullParamsOid(alg, &oid) : NoParamsOid(alg, &oid))) return PS_FAILURE;
  if (null_params) return setAsnAlgorithmIdentifier(pp, limit, oid.bytes, oid.len, 0);
  // The output grows towards lower addresses, so the OID is written first and the SEQUENCE header
  // then goes in front of it. The result is the sum of both: for the 8 bytes of kSha256Ecdsa, 10
  // for the OID element plus 2 for the header, 12 in all.
  int n = setAsnOID(pp, limit, oid.bytes, oid.len);
  // A negative code from the writer is passed on as it is, not added to a length.
  if (n < 0) return n;
  int h = setAsnSequence(pp, limit, static_cast<uint32_t>(n));
  return h < 0 ? h : n + h;
}

}  // namespace qv
