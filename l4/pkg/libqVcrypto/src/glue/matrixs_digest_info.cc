// The DigestInfo identifiers of the glue digests, and MGF1.
#include <string.h>

#include "glue/rsa_glue_priv.h"

namespace {

// DigestInfo up to the digest: SEQUENCE { SEQUENCE { OID, NULL },
// OCTET STRING header }. The OID's content starts at byte 6.
struct DigestInfo {
  uint32_t kind;
  uint8_t prefix[19];
  uint8_t prefix_len;
  uint8_t oid_len;
};
constexpr size_t kOidOffset = 6;

constexpr DigestInfo kDigestInfos[] = {
    {16, {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05,
          0x05, 0x00, 0x04, 0x10}, 18, 8},
    {20, {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04,
          0x14}, 15, 5},
    {28, {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
          0x04, 0x05, 0x00, 0x04, 0x1c}, 19, 9},
    {32, {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
          0x01, 0x05, 0x00, 0x04, 0x20}, 19, 9},
    {48, {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
          0x02, 0x05, 0x00, 0x04, 0x30}, 19, 9},
    {64, {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
          0x03, 0x05, 0x00, 0x04, 0x40}, 19, 9},
};

const DigestInfo *Find(const matrixs_md_context *md) {
  if (md == nullptr) return nullptr;
  for (const DigestInfo &d : kDigestInfos) {
    if (d.kind == md->kind) return &d;
  }
  return nullptr;
}

}  // namespace

namespace qv::glue {

const uint8_t *DigestInfoPrefix(const matrixs_md_context *md, size_t *len) {
  const DigestInfo *d = Find(md);
  *len = d != nullptr ? d->prefix_len : 0;
  return d != nullptr ? d->prefix : nullptr;
}

}  // namespace qv::glue

extern "C" int matrixs_oid_get_oid_by_md(const matrixs_md_context *md, const unsigned char **oid,
                                         uint32_t *oidlen) {
  const DigestInfo *d = Find(md);
  if (d == nullptr || oid == nullptr || oidlen == nullptr) return 1;
  *oid = d->prefix + kOidOffset;
  *oidlen = d->oid_len;
  return 0;
}

extern "C" int matrixs_oid_check_oid_by_md(const matrixs_md_context *md, const unsigned char *oid,
                                           uint32_t oidlen) {
  const DigestInfo *d = Find(md);
  if (d == nullptr || oid == nullptr || oidlen == 0 || oidlen > d->oid_len) return 0;
  return memcmp(oid, d->prefix + kOidOffset, oidlen) == 0 ? 1 : 0;
}

extern "C" int matrixs_mgf_mask(unsigned char *dst, uint32_t dstlen, const unsigned char *seed,
                                uint32_t seedlen, const matrixs_md_context *md) {
  const qv::glue::KeyHash hash(md);
  if (!hash.valid() || (dst == nullptr && dstlen != 0) || (seed == nullptr && seedlen != 0))
    return MATRIXS_ERR_RSA_BAD_INPUT;
  qv::glue::Mgf1Mask(hash, dst, dstlen, seed, seedlen);
  return 0;
}
