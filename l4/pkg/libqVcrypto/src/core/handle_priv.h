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

struct gcm128_context;

// Working state of the md class.
typedef psDigestState_t qv_cp_md_context;

// Working state of the sc class (and of the block-cipher MACs built on it).
typedef struct {
  union {
    qv_aes_context aes[2]; /* XTS uses both: data key, tweak key */
    uint32_t sm4[32];
    psDesKey_t des;
    psDes3Key_t des3;
  } key;
  xts128_context xts;
  uint8_t chain[16];     /* IV, counter block or tweak; DES uses the first 8 */
  uint8_t keystream[16]; /* AES-CTR: the encrypted counter being used */
  uint32_t position;     /* AES-CTR: bytes of keystream already used */
  uint32_t direction;
} qv_cp_sc_context;

// Working state of the mc class.
typedef union {
  struct {
    uint8_t inner[128];
    uint8_t outer[128];
    uint32_t block;
    psDigestState_t digest;
  } hmac;
  struct {                /* CMAC and CBC-MAC */
    uint32_t pending;     /* bytes in block */
    uint8_t block[16];
    uint8_t k1[16];
    uint8_t k2[16];
    qv_cp_sc_context sc;  /* its chaining block is the running value */
  } bc;
} qv_cp_mc_context;

// Working state of the ae class.
typedef struct {
  uint32_t direction;
  qv_aes_context key;
  struct gcm128_context *gcm; /* AES-GCM: libcrypto's state, freed by close */
  ccm128_context ccm;
  uint32_t data_have; /* AES-CCM: message bytes processed so far */
  uint32_t data_len;  /* AES-CCM: message length declared at start */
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
    qv_cp_mc_context mc;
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
