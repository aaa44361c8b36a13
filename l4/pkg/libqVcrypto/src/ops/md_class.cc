// The md class (message digests) of the operation interface.
#include "core/handle_priv.h"
#include "crypto/digest/digest_kind.h"

namespace {

// The subtraction works only while the QV_PF_CP_MD_* numbers run from MD5 upward without gaps, in
// the order of Kind's enumerators. Adding a digest means extending both in step.
qv::digest::Kind KindOf(const qv_pf_cp_handle *h) {
  return static_cast<qv::digest::Kind>(h->alg - QV_PF_CP_MD_MD5);
}

}  // namespace

extern "C" int qv_pf_cp_md_start(qv_pf_cp_handle *h) {
  if (qv_cp_check(h, QV_PF_CP_CLASS_MD) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  qv::digest::Init(KindOf(h), &h->ctx.md);
  return QV_CP_OK;
}

extern "C" int qv_pf_cp_md_update(qv_pf_cp_handle *h, const unsigned char *data, uint32_t len) {
  if (qv_cp_check(h, QV_PF_CP_CLASS_MD) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  // Null data is refused even when len is 0.
  if (data == nullptr) return QV_CP_FAILED;
  qv::digest::Update(KindOf(h), &h->ctx.md, data, len);
  return QV_CP_OK;
}

extern "C" int qv_pf_cp_md_finish(qv_pf_cp_handle *h, unsigned char *out, uint32_t *outlen) {
  if (qv_cp_check(h, QV_PF_CP_CLASS_MD) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  const uint32_t size = static_cast<uint32_t>(qv::digest::Size(KindOf(h)));
  // Tested before Final runs, so a refused finish leaves the digest state and *outlen as they
  // were: SHA-256 with *outlen 31 fails here.
  if (out == nullptr || outlen == nullptr || *outlen < size) return QV_CP_FAILED;
  qv::digest::Final(KindOf(h), &h->ctx.md, out);
  *outlen = size;
  return QV_CP_OK;
}
