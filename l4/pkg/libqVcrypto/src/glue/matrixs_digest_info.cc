// The DigestInfo identifiers of the glue digests, and MGF1.
#include <string.h>

#include "crypto/pubkey/digest_info.h"
#include "glue/glue_priv.h"
#include "glue/rsa_glue_priv.h"

namespace {

// The library's DigestInfo table is keyed by digest; the glue's md context
// names its digest by length.
bool KindOf(const matrixs_md_context *md, qv::digest::Kind *kind) {
  // The context's kind field holds a digest length in bytes, so 32 selects SHA-256. A null context
  // or a length without a digest gives false, and kind must not be used then.
  return md != nullptr && qv::glue::DigestOfLength(md->kind, kind);
}

}  // namespace

namespace qv::glue {

const uint8_t *DigestInfoPrefix(const matrixs_md_context *md, size_t *len) {
  digest::Kind kind;
  *len = 0;
  // An unknown digest gives null with *len at zero, so len itself must not be null.
  return KindOf(md, &kind) ? rsa::DigestInfoPrefix(kind, len) : nullptr;
}

}  // namespace qv::glue

extern "C" int matrixs_oid_get_oid_by_md(const matrixs_md_context *md, const unsigned char **oid,
                                         uint32_t *oidlen) {
  qv::digest::Kind kind;
  // Here 0 is success and 1 failure; a refusal at this point leaves the outputs unwritten.
  if (!KindOf(md, &kind) || oid == nullptr || oidlen == nullptr) return 1;
  size_t len = 0;
  *oid = qv::rsa::DigestOid(kind, &len);
  *oidlen = static_cast<uint32_t>(len);
  return *oid != nullptr ? 0 : 1;
}

extern "C" int matrixs_oid_check_oid_by_md(const matrixs_md_context *md, const unsigned char *oid,
                                           uint32_t oidlen) {
  qv::digest::Kind kind;
  size_t own_len = 0;
  const uint8_t *own = KindOf(md, &kind) ? qv::rsa::DigestOid(kind, &own_len) : nullptr;
  // The bound on oidlen keeps the comparison inside the library's own identifier. The result runs
  // opposite to the getter's: 1 is a match, 0 a mismatch or bad input.
  if (own == nullptr || oid == nullptr || oidlen == 0 || oidlen > own_len) return 0;
  return memcmp(oid, own, oidlen) == 0 ? 1 : 0;
}

extern "C" int matrixs_mgf_mask(unsigned char *dst, uint32_t dstlen, const unsigned char *seed,
                                uint32_t seedlen, const matrixs_md_context *md) {
  const qv::glue::KeyHash hash(md);
  // A null buffer is accepted only with a zero length, and the hash must be valid before the mask
  // is made.
  if (!hash.valid() || (dst == nullptr && dstlen != 0) || (seed == nullptr && seedlen != 0))
    return MATRIXS_ERR_RSA_BAD_INPUT;
  qv::glue::Mgf1Mask(hash, dst, dstlen, seed, seedlen);
  return 0;
}
