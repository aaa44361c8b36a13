// The sc class (symmetric ciphers) of the operation interface.
#include "ops/sc_engine.h"

// The handle is checked before any argument, here and in update and finish, so a wrong handle
// gives QV_CP_BAD_HANDLE even when the other arguments are invalid too.
extern "C" int qv_pf_cp_sc_start_params(qv_pf_cp_handle *h, const unsigned char *key,
                                        uint32_t keylen, const unsigned char *iv, uint32_t ivlen,
                                        uint32_t direction, const uint32_t *ctr_offset) {
  if (qv_cp_check(h, QV_PF_CP_CLASS_SC) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  const int rc = qv::sc::Setup(&h->ctx.sc, h->alg, key, keylen, iv, ivlen, direction, ctr_offset);
  // A refused start also takes a running handle back to idle, so the earlier message cannot be
  // continued with update or finish.
  h->state = rc == QV_CP_OK ? QV_CP_STARTED : QV_CP_IDLE;
  return rc;
}

// Starts with no CTR offset, which Setup treats as offset 0.
extern "C" int qv_pf_cp_sc_start(qv_pf_cp_handle *h, const unsigned char *key, uint32_t keylen,
                                 const unsigned char *iv, uint32_t ivlen, uint32_t direction) {
  return qv_pf_cp_sc_start_params(h, key, keylen, iv, ivlen, direction, nullptr);
}

extern "C" int qv_pf_cp_sc_update(qv_pf_cp_handle *h, const unsigned char *in, uint32_t inlen,
                                  unsigned char *out, uint32_t *outlen) {
  if (qv_cp_check_started(h, QV_PF_CP_CLASS_SC) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  return qv::sc::Update(&h->ctx.sc, h->alg, in, inlen, out, outlen);
}

extern "C" int qv_pf_cp_sc_finish(qv_pf_cp_handle *h, const unsigned char *in, uint32_t inlen,
                                  unsigned char *out, uint32_t *outlen) {
  if (qv_cp_check_started(h, QV_PF_CP_CLASS_SC) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  const int rc = qv::sc::Finish(&h->ctx.sc, h->alg, in, inlen, out, outlen);
  // Only success ends the operation. After a refusal, such as a bad length, the handle stays
  // started and the finish can be called again.
  if (rc == QV_CP_OK) h->state = QV_CP_IDLE;
  return rc;
}
