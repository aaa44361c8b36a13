// The ae class (authenticated encryption: AES-GCM, AES-CCM) of the operation
// interface.
#include <stdlib.h>
#include <string.h>

#include "core/handle_priv.h"
#include "core/secure_wipe.h"
#include "crypto/constant_time.h"
#include "crypto/symmetric/block_functions.h"
#include "crypto/symmetric/modes/openssl_modes.h"

namespace {

// The CCM collected count after too much additional data: every later call
// for the message is refused.
constexpr uint32_t kAadRefused = UINT32_MAX;

bool IsGcm(const qv_pf_cp_handle *h) { return h->alg == QV_PF_CP_AE_AES_GCM; }

// Frees what an earlier start left: the CCM buffer and the GCM state.
void ReleaseMessage(qv_cp_ae_context *c) {
  // The buffer is wiped with aad_len, so that field must still hold the allocated size here.
  if (c->aad != nullptr) {
    qv::SecureWipe(c->aad, c->aad_len);
    free(c->aad);
    c->aad = nullptr;
  }
  qv::ossl::GcmRelease(c->gcm);
  c->gcm = nullptr;
}

// Accepts a tag of 1 to 16 bytes and a nonce of any non-zero length. The declared additional data
// and payload lengths are not passed in, because GCM does not need them before the data.
int StartGcm(qv_cp_ae_context *c, const uint8_t *nonce, uint32_t noncelen) {
  if (c->tag_len == 0 || c->tag_len > 16 || nonce == nullptr || noncelen == 0) {
    return QV_CP_FAILED;
  }
  c->gcm = qv::ossl::GcmNew(&c->key, qv::block::MaskedAesEncrypt);
  if (c->gcm == nullptr) return QV_CP_FAILED;
  qv::ossl::GcmSetIv(c->gcm, nonce, noncelen);
  return QV_CP_OK;
}

int StartCcm(qv_cp_ae_context *c, const uint8_t *nonce, uint32_t noncelen, uint32_t aadlen,
             uint32_t payloadlen) {
  // CCM's own limits: a nonce of 7 to 13 bytes and an even tag length from 4 to 16.
  if (noncelen < 7 || noncelen > 13 || c->tag_len < 4 || c->tag_len > 16 || c->tag_len % 2 != 0) {
    return QV_CP_FAILED;
  }
  // With no additional data nothing is allocated, and aad stays null from the wipe in the start
  // call.
  if (aadlen != 0) {
    c->aad = static_cast<uint8_t *>(malloc(aadlen));
    if (c->aad == nullptr) return QV_CP_FAILED;
  }
  c->aad_len = aadlen;
  c->data_len = payloadlen;
  // Nonce and length field share 15 bytes of the first CCM block: a 13-byte nonce leaves 2 bytes
  // for the message length, a 7-byte nonce leaves 8.
  ccm128_init(&c->ccm, c->tag_len, 15 - noncelen, &c->key, qv::block::MaskedAesEncrypt);
  return ccm128_setiv(&c->ccm, nonce, noncelen, payloadlen) == 0 ? QV_CP_OK : QV_CP_FAILED;
}

// CCM data is refused until the declared additional data is complete (it
// would not be authenticated) and past the declared message length (the tag
// would cover another length than the message's).
bool CcmDataAllowed(const qv_cp_ae_context *c, uint32_t len) {
  // Subtracting rather than adding keeps the test from wrapping for a large len. data_have never
  // passes data_len, because it grows only by lengths accepted here.
  return c->aad_have == c->aad_len && len <= c->data_len - c->data_have;
}

// One step of the message for both modes: negative on failure, and last marks the step that ends
// it. GCM goes straight to its stream functions, while CCM is first held to the lengths declared
// at the start.
int Crypt(qv_pf_cp_handle *h, const uint8_t *in, uint32_t len, uint8_t *out, bool last) {
  qv_cp_ae_context *c = &h->ctx.ae;
  const bool enc = c->direction != 0;
  if (IsGcm(h)) {
    const int rc = enc ? qv::ossl::GcmEncrypt(c->gcm, in, out, len)
                       : qv::ossl::GcmDecrypt(c->gcm, in, out, len);
    return rc < 0 ? QV_CP_FAILED : rc;
  }
  // The last step must land exactly on the declared length: with 20 bytes declared and 16 already
  // processed, only a final piece of 4 passes.
  if (!CcmDataAllowed(c, len) || (last && c->data_have + len != c->data_len)) {
    return QV_CP_FAILED;
  }
  int rc;
  // The final piece takes separate functions because it also completes the CCM authentication
  // value that ccm128_tag reads later.
  if (last) {
    rc = enc ? nistccm128_encrypt_finish(&c->ccm, in, out, len)
             : nistccm128_decrypt_finish(&c->ccm, in, out, len);
  } else {
    rc = enc ? nistccm128_encrypt_block(&c->ccm, in, out, len)
             : nistccm128_decrypt_block(&c->ccm, in, out, len);
  }
  if (rc < 0) return QV_CP_FAILED;
  // Counted only after success, so a refused piece does not use up declared length.
  c->data_have += len;
  return rc;
}

}  // namespace

extern "C" int qv_pf_cp_ae_start(qv_pf_cp_handle *h, const unsigned char *key, uint32_t keylen,
                                 const unsigned char *nonce, uint32_t noncelen, uint32_t direction,
                                 uint32_t taglen, uint32_t aadlen, uint32_t payloadlen) {
  if (qv_cp_check(h, QV_PF_CP_CLASS_AE) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  qv_cp_ae_context *c = &h->ctx.ae;
  // Idle until everything below has succeeded, so a failed start cannot leave the previous message
  // usable.
  h->state = QV_CP_IDLE;
  // Must come before the wipe, which would zero the pointers to the old buffer and GCM state and
  // leak both.
  ReleaseMessage(c);
  qv::SecureWipe(c, sizeof *c);
  c->direction = direction;
  c->tag_len = taglen;
  // AES-128, AES-192 or AES-256; the length is in bytes here and in bits for the key setup, so 32
  // becomes 256.
  if (key == nullptr || (keylen != 16 && keylen != 24 && keylen != 32)) return QV_CP_FAILED;
  qv_aes_init(&c->key);
  if (qv_aes_gen_mask_bytes(&c->key) != 0 || qv_aes_setkey_enc(&c->key, key, keylen * 8) != 0) {
    return QV_CP_FAILED;
  }
  const int rc = IsGcm(h) ? StartGcm(c, nonce, noncelen)
                          : StartCcm(c, nonce, noncelen, aadlen, payloadlen);
  // A start can fail after allocating, for example when the CCM nonce step refuses, so whatever
  // exists by then is released.
  if (rc != QV_CP_OK) {
    ReleaseMessage(c);
    return rc;
  }
  h->state = QV_CP_STARTED;
  return QV_CP_OK;
}

// GCM takes additional data piece by piece. CCM collects it in the buffer allocated at the start
// and processes it once the declared length is reached.
extern "C" int qv_pf_cp_ae_update_add(qv_pf_cp_handle *h, const unsigned char *aad, uint32_t len) {
  if (qv_cp_check_started(h, QV_PF_CP_CLASS_AE) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  qv_cp_ae_context *c = &h->ctx.ae;
  if (len == 0) return QV_CP_OK;
  if (aad == nullptr) return QV_CP_FAILED;
  if (IsGcm(h)) return qv::ossl::GcmAad(c->gcm, aad, len) < 0 ? QV_CP_FAILED : QV_CP_OK;
  // One byte more than declared ends the message for good: the buffer is wiped and freed, and the
  // marker makes later calls fail here before they could reach the memcpy. With a declared length
  // of 0, the first non-empty piece already does this.
  if (c->aad_have == kAadRefused || len > c->aad_len - c->aad_have) {
    if (c->aad != nullptr) {
      qv::SecureWipe(c->aad, c->aad_len);
      free(c->aad);
      c->aad = nullptr;
    }
    c->aad_have = kAadRefused;
    return QV_CP_FAILED;
  }
  memcpy(c->aad + c->aad_have, aad, len);
  c->aad_have += len;
  // With 20 bytes declared, pieces of 12 and 8 move aad_have to 12 and then 20, and only the
  // second call authenticates the whole buffer.
  if (c->aad_have == c->aad_len) ccm128_aad(&c->ccm, c->aad, c->aad_len);
  return QV_CP_OK;
}

// Takes whole 16-byte blocks only; a shorter tail belongs to the finish call. *outlen is the
// capacity on entry and the written length after success, and it is left alone on failure.
extern "C" int qv_pf_cp_ae_update(qv_pf_cp_handle *h, const unsigned char *in, uint32_t inlen,
                                  unsigned char *out, uint32_t *outlen) {
  if (qv_cp_check_started(h, QV_PF_CP_CLASS_AE) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  if (in == nullptr || out == nullptr || outlen == nullptr || inlen == 0 || inlen % 16 != 0 ||
      inlen > *outlen) {
    return QV_CP_FAILED;
  }
  const int rc = Crypt(h, in, inlen, out, false);
  if (rc == QV_CP_OK) *outlen = inlen;
  return rc;
}

extern "C" int qv_pf_cp_ae_finish(qv_pf_cp_handle *h, const unsigned char *in, uint32_t inlen,
                                  unsigned char *out, uint32_t *outlen, unsigned char *tag,
                                  uint32_t *taglen) {
  if (qv_cp_check_started(h, QV_PF_CP_CLASS_AE) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  qv_cp_ae_context *c = &h->ctx.ae;
  const bool enc = c->direction != 0;
  const bool want_tag = tag != nullptr && taglen != nullptr;
  const bool has_data = in != nullptr && inlen != 0;
  // Every refusal comes before the message is consumed, so the caller can
  // retry with larger buffers.
  if (has_data && (out == nullptr || outlen == nullptr || *outlen < inlen)) return QV_CP_FAILED;
  // Only encryption treats *taglen as a capacity. For decryption it is the length of the tag
  // supplied, which is compared further down.
  if (want_tag && enc && *taglen < c->tag_len) return QV_CP_FAILED;
  if (has_data || !IsGcm(h)) {
    // CCM ends the message (and computes its tag) also without last data.
    if (Crypt(h, has_data ? in : nullptr, has_data ? inlen : 0, has_data ? out : nullptr,
              true) < 0) {
      return QV_CP_FAILED;
    }
  }
  // Nothing left is nothing written, and the length says so.
  if (outlen != nullptr) *outlen = has_data ? inlen : 0;
  if (want_tag) {
    // Large enough for either mode, since both starts refuse a tag longer than 16 bytes.
    uint8_t computed[16];
    if (IsGcm(h)) {
      qv::ossl::GcmTag(c->gcm, computed, c->tag_len);
    } else {
      ccm128_tag(&c->ccm, computed, sizeof computed);
    }
    int rc = QV_CP_OK;
    if (enc) {
      memcpy(tag, computed, c->tag_len);
      *taglen = c->tag_len;
    } else if (*taglen != c->tag_len || qv::Differs(tag, computed, c->tag_len) != 0) {
      rc = QV_CP_FAILED;
    }
    // Wiped before the result is returned, so the expected tag does not stay on the stack after a
    // mismatch.
    qv::SecureWipe(computed, sizeof computed);
    if (rc != QV_CP_OK) return rc;
  }
  // The message is over, and the next one needs a new start.
  h->state = QV_CP_IDLE;
  return QV_CP_OK;
}
