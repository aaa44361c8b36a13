// Opening and closing operation handles.
#include <stdlib.h>


#include "core/handle_priv.h"
#include "core/secure_wipe.h"
#include "crypto/symmetric/modes/openssl_modes.h"

namespace {

// One run of identifiers within a class; both ends are included, so a single identifier has first
// equal to last.
struct Range {
  uint32_t cls;
  uint32_t first;
  uint32_t last;
};

// Every identifier open accepts, by class. 0x501B, 0x6002 and 0x600C fall
// into gaps on purpose.
constexpr Range kAccepted[] = {
    {QV_PF_CP_CLASS_MD, 0x1000, 0x1006}, {QV_PF_CP_CLASS_SC, 0x2000, 0x200A},
    {QV_PF_CP_CLASS_MC, 0x3000, 0x300C}, {QV_PF_CP_CLASS_AE, 0x4000, 0x4001},
    {QV_PF_CP_CLASS_AC, 0x5000, 0x501A}, {QV_PF_CP_CLASS_AC, 0x501C, 0x501F},
    {QV_PF_CP_CLASS_AC, 0x5100, 0x5106}, {QV_PF_CP_CLASS_GK, 0x6000, 0x6001},
    {QV_PF_CP_CLASS_GK, 0x6003, 0x600B}, {QV_PF_CP_CLASS_GK, 0x600D, 0x600E},
    {QV_PF_CP_CLASS_RD, 0x7004, 0x7004},
};

}  // namespace

// Class and identifier must match in the same row: 0x5100 passes for the AC class but not for GK,
// whose rows lie in 0x6000 to 0x600E.
bool qv_cp_alg_accepted(uint32_t cls, uint32_t alg) {
  for (const Range &r : kAccepted) {
    if (r.cls == cls && alg >= r.first && alg <= r.last) return true;
  }
  return false;
}

extern "C" int qv_pf_cp_open(qv_pf_cp_handle **out, uint32_t cls, uint32_t alg) {
  // A refusal returns before *out is written, while a failed allocation below sets it to null.
  if (out == nullptr || !qv_cp_alg_accepted(cls, alg)) return QV_CP_BAD_HANDLE;
  // The zeroed record matters to close, which takes a non-null aad pointer as memory to wipe and
  // free.
  auto *h = static_cast<qv_pf_cp_handle *>(calloc(1, sizeof(qv_pf_cp_handle)));
  if (h == nullptr) {
    *out = nullptr;
    return QV_CP_FAILED;
  }
  h->cls = cls;
  h->alg = alg;
  h->state = QV_CP_IDLE;
  h->reserved = 0;
  *out = h;
  return QV_CP_OK;
}

extern "C" int qv_pf_cp_close(qv_pf_cp_handle *h) {
  if (h == nullptr) return QV_CP_OK;
  // ctx is a union, so class and identifier are checked before an ae pointer is read; in another
  // class those bytes hold other state. Both releases must come before the record is wiped, which
  // erases the pointers.
  if (h->cls == QV_PF_CP_CLASS_AE && h->alg == QV_PF_CP_AE_AES_CCM && h->ctx.ae.aad != nullptr) {
    qv::SecureWipe(h->ctx.ae.aad, h->ctx.ae.aad_len);
    free(h->ctx.ae.aad);
  }
  if (h->cls == QV_PF_CP_CLASS_AE && h->alg == QV_PF_CP_AE_AES_GCM) {
    qv::ossl::GcmRelease(h->ctx.ae.gcm);
  }
  // Key schedules and intermediate values must not outlive the handle.
  qv::SecureWipe(h, sizeof *h);
  free(h);
  return QV_CP_OK;
}

// The SM2 entries refuse without looking at the handle or the further arguments.
extern "C" int qv_pf_cp_ac_sm2enc(qv_pf_cp_handle *, ...) { return QV_CP_BAD_HANDLE; }
extern "C" int qv_pf_cp_ac_sm2dec(qv_pf_cp_handle *, ...) { return QV_CP_BAD_HANDLE; }
extern "C" int qv_pf_cp_ac_sm2sig(qv_pf_cp_handle *, ...) { return QV_CP_BAD_HANDLE; }
extern "C" int qv_pf_cp_ac_sm2vfy(qv_pf_cp_handle *, ...) { return QV_CP_BAD_HANDLE; }
extern "C" int qv_pf_cp_gk_sm2key(qv_pf_cp_handle *, ...) { return QV_CP_BAD_HANDLE; }
