// The operation handle record and the checks every class starts with.
#ifndef QV_CRYPTO_HANDLE_PRIV_H
#define QV_CRYPTO_HANDLE_PRIV_H

#include <stdint.h>

#include "ps_des.h"
#include "ps_digest.h"
#include "qv_cipher_modes.h"
#include "qv_masked_aes.h"
#include "qv_pf_cp.h"

enum {
  QV_CP_OK = 0,
  QV_CP_BAD_HANDLE = -1,
  QV_CP_FAILED = -2,
  QV_CP_RSA_FAILED = -3,
};

enum { QV_CP_IDLE = 0, QV_CP_STARTED = 1 };

// Working state of the md class.
typedef union {
  psMd5_t md5;
  psSha1_t sha1;
  psSha256_t sha256;
  psSha512_t sha512;
  psSm3_t sm3;
} qv_cp_md_context;

// Working state of the sc class (and of the block-cipher MACs built on it).
typedef struct {
  union {
    qv_aes_context aes[2]; /* XTS uses both: data key, tweak key */
    uint32_t sm4[32];
    psDesKey_t des;
    psDes3Key_t des3;
  } key;
  xts128_context xts;
  uint8_t chain[16];
  uint32_t direction;
} qv_cp_sc_context;

// Working state of the ae class.
typedef struct {
  qv_aes_context key;
  ccm128_context ccm;
  uint8_t *aad; /* AES-CCM: the collected additional data, freed by close */
  uint32_t aad_len;
  uint32_t aad_have;
  uint32_t tag_len;
} qv_cp_ae_context;

struct qv_pf_cp_handle {
  uint32_t cls;
  uint32_t alg;
  uint32_t state;    /* sc, mc, ae only */
  uint32_t reserved; /* always 0 */
  union {
    qv_cp_md_context md;
    qv_cp_sc_context sc;
    qv_cp_ae_context ae;
  } ctx;
};

// Whether open accepts alg for cls.
bool qv_cp_alg_accepted(uint32_t cls, uint32_t alg);

// 0 when h is a handle of cls, else QV_CP_BAD_HANDLE.
inline int qv_cp_check(const qv_pf_cp_handle *h, uint32_t cls) {
  return h != nullptr && h->cls == cls ? QV_CP_OK : QV_CP_BAD_HANDLE;
}

// As qv_cp_check, and the handle must be started (update and finish of the
// sc, mc and ae classes).
inline int qv_cp_check_started(const qv_pf_cp_handle *h, uint32_t cls) {
  return qv_cp_check(h, cls) == QV_CP_OK && h->state == QV_CP_STARTED ? QV_CP_OK
                                                                       : QV_CP_BAD_HANDLE;
}

#endif
