// SubjectPublicKeyInfo of RSA and EC keys.
#include <string.h>

#include <vector>

#include "crypto/keyformat/algorithm_oids.h"
#include "crypto/keyformat/der_builder.h"
#include "ps_asn_write.h"

namespace {

using Cursor = unsigned char **;
using Limit = const unsigned char *;

// 1.2.840.10045.2.1, id-ecPublicKey. 840 takes two base-128 bytes: 6 * 128 + 72 gives 86 48.
const unsigned char kEcPublicKeyOid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};

}  // namespace

extern "C" int x509_write_publickey(psPool_t *pool, unsigned char **pp, const unsigned char *limit,
                                    psPubKey_t *key, int alg) {
  if (pp == nullptr || key == nullptr) return PS_ARG_FAIL;
  qv::Oid oid{};
  // An algorithm without an entry here is refused before anything is written to the output.
  if (!qv::NullParamsOid(alg, &oid)) return PS_FAILURE;
  qv::DerBuilder spki(pp, limit);
  if (alg == OID_RSA_KEY_ALG) {
    if (key->type != PS_RSA) return PS_ARG_FAIL;
    const psRsaKey_t *rsa = &key->key.rsa;
    qv::DerBuilder rsa_key(pp, limit);
    // The output grows towards its front, so e is written before N to give SEQUENCE { N, e }.
    rsa_key.Add([&](Cursor p, Limit l) { return setAsnBig(pool, p, l, &rsa->e); })
        .Add([&](Cursor p, Limit l) { return setAsnBig(pool, p, l, &rsa->N); })
        .Wrap(0x30)
        .Add([](Cursor p, Limit l) { return setAsnTag(p, l, 0); })  // no unused bits
        .Wrap(0x03);
    spki.Take(rsa_key);
  }
  // The AlgorithmIdentifier comes first in the finished structure, so it is added after the key
  // bits.
  spki.Add([&](Cursor p, Limit l) { return setAsnAlgorithmIdentifier(p, l, oid.bytes, oid.len, 0); })
      .Wrap(0x30);
  return spki.result();
}

extern "C" int x509_export_ecc_key(psPool_t *pool, unsigned char **pp, const unsigned char *limit,
                                   psPubKey_t *key, int, const unsigned char *x, uint32_t xlen,
                                   const unsigned char *y, uint32_t ylen) {
  if (pp == nullptr || key == nullptr || key->type != PS_ECC) return PS_ARG_FAIL;
  const psEccCurve_t *curve = nullptr;
  // The curve record is fetched again by its id, and size and OID below come from that entry, not
  // from the key's own pointer.
  if (key->key.ecc.curve == nullptr ||
      getEccParamById(key->key.ecc.curve->curveId, &curve) != PS_SUCCESS)
    return PS_FAILURE;
  // 0x04 marks an uncompressed point: X and Y follow in full.
  std::vector<unsigned char> point{0x04};
  if (x == nullptr && y == nullptr) {
    const size_t n = static_cast<size_t>(curve->size);
    for (const pstm_int *c : {&key->key.ecc.pubkey.x, &key->key.ecc.pubkey.y}) {
      const size_t len = static_cast<size_t>(pstm_unsigned_bin_size(c));
      // A coordinate wider than the field would be written over the bytes before its slot.
      if (len > n) return PS_FAILURE;
      // Each coordinate fills n bytes, right-aligned. With n = 32 and a 31-byte X, the point grows
      // from 1 to 33 bytes, X starts at offset 2 and offset 1 stays zero. A zero coordinate leaves
      // n zero bytes.
      point.resize(point.size() + n, 0);
      if (len > 0) pstm_to_unsigned_bin(pool, c, point.data() + point.size() - len);
    }
  } else {
    if (x == nullptr || y == nullptr) return PS_ARG_FAIL;
    // The caller's coordinates are copied as they are, so any leading zeros must already be in
    // them.
    point.insert(point.end(), x, x + xlen);
    point.insert(point.end(), y, y + ylen);
  }
  qv::DerBuilder spki(pp, limit);
  spki.Add([&](Cursor p, Limit l) {
    // The length is in bits: a 65-byte P-256 point is 520.
    return setAsnBitString(p, l, point.data(), static_cast<int>(8 * point.size()));
  });
  if (spki.result() < 0) return spki.result();
  qv::DerBuilder alg(pp, limit);
  // Curve OID first, then id-ecPublicKey in front of it, which reads as SEQUENCE { id-ecPublicKey,
  // curve }.
  alg.Add([&](Cursor p, Limit l) { return setAsnOID(p, l, curve->oid, curve->oidLen); })
      .Add([&](Cursor p, Limit l) { return setAsnOID(p, l, kEcPublicKeyOid, sizeof(kEcPublicKeyOid)); })
      .Wrap(0x30);
  spki.Take(alg).Wrap(0x30);
  return spki.result();
}
