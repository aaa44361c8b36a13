// Glue AEAD: AES-GCM (libcrypto's mode code) and AES-CCM over the plain AES.
#include <string.h>

#include "core/secure_wipe.h"
#include "crypto/symmetric/block_functions.h"
#include "crypto/symmetric/ctr_blocks.h"
#include "crypto/symmetric/modes/openssl_modes.h"
#include "glue/gcm_states.h"
#include "glue/glue_priv.h"

namespace {

// Bit of c->flags set once non-empty additional data has been taken, and cleared by starts. In CCM
// it bars a second additional data call and lets message data through when additional data was
// declared.
constexpr uint32_t kAadGiven = 1;

bool Known(const matrixs_ae_context *c) {
  return c->kind == MATRIXS_AES_GCM || c->kind == MATRIXS_AES_CCM;
}

// The later calls read a null c->gcm as no message in progress, so the table entry and the pointer
// are dropped together.
void ReleaseGcm(matrixs_ae_context *c) {
  qv::glue::ReleaseGcmState(c);
  c->gcm = nullptr;
}

// Needs c->schedule already keyed, since the new state is handed its address. A null return from
// the table is passed on as a refusal, with c->gcm left null.
int StartsGcm(matrixs_ae_context *c, const uint8_t *nonce, uint32_t noncelen) {
  if (c->taglen > 16 || nonce == nullptr || noncelen == 0) return MATRIXS_ERR_REFUSED;
  c->gcm = qv::glue::NewGcmState(c, &c->schedule, qv::block::AesEncrypt);
  if (c->gcm == nullptr) return MATRIXS_ERR_REFUSED;
  qv::ossl::GcmSetIv(c->gcm, nonce, noncelen);
  return 0;
}

int StartsCcm(matrixs_ae_context *c, const uint8_t *nonce, uint32_t noncelen) {
  if (noncelen < 7 || noncelen > 13 || c->taglen < 4 || c->taglen > 16 || c->taglen % 2 != 0) {
    return MATRIXS_ERR_REFUSED;
  }
  // In CCM the nonce and the message length field share 15 bytes of the first block, so the nonce
  // length fixes the field's size: a 13-byte nonce leaves 2 bytes for the length, a 7-byte one
  // leaves 8.
  ccm128_init(&c->ccm, c->taglen, 15 - noncelen, &c->schedule, qv::block::AesEncrypt);
  // CCM authenticates the message length in its first block, so the whole length must be known
  // here; starts sets c->remaining before calling this.
  return ccm128_setiv(&c->ccm, nonce, noncelen, c->remaining) == 0 ? 0 : MATRIXS_ERR_REFUSED;
}

// CCM data needs the declared additional data first (when there is any)
// and must stay within the declared message length; the last part must end
// it exactly.
int CcmDataCheck(const matrixs_ae_context *c, const uint8_t *in, uint32_t inlen, const uint8_t *out,
                 bool last) {
  // With 40 bytes declared, an update of 32 leaves 8, and the finish must then bring exactly 8: 7
  // or 9 gives -1.
  if (inlen > c->remaining || (last && inlen != c->remaining)) return -1;
  if (c->aadlen != 0 && !(c->flags & kAadGiven)) return -2;
  // Null buffers are fine for an empty part, so a message whose data all went through update can
  // be finished without any.
  if (inlen != 0 && (in == nullptr || out == nullptr)) return MATRIXS_ERR_REFUSED;
  return 0;
}

// GCM last part, when one is given with room for it: 1 processed, 0 none,
// negative the mode's failure.
int GcmLast(matrixs_ae_context *c, bool encrypt, const uint8_t *in, uint32_t inlen, uint8_t *out,
            uint32_t *outlen) {
  if (in == nullptr || out == nullptr || outlen == nullptr || *outlen < inlen) {
    // Nothing ciphered is nothing written, and the length says so.
    if (outlen != nullptr) *outlen = 0;
    return 0;
  }
  const int rc = encrypt ? qv::ossl::GcmEncrypt(c->gcm, in, out, inlen, qv::aes::AesCtr32Blocks)
                         : qv::ossl::GcmDecrypt(c->gcm, in, out, inlen, qv::aes::AesCtr32Blocks);
  if (rc != 0) return rc;
  // GCM is not held to the declared length, so the subtraction stops at zero instead of wrapping:
  // 10 remaining and 16 processed gives 0.
  c->remaining -= inlen < c->remaining ? inlen : c->remaining;
  *outlen = inlen;
  return 1;
}

}  // namespace

extern "C" int matrixs_ae_setkey(matrixs_ae_context *c, uint32_t kind, const unsigned char *key,
                                 uint32_t keylen) {
  // StoreKey wipes the context, pointer to the GCM state included, so the release below has to go
  // by address. A refused key returns before the wipe and leaves a running message as it was.
  const int rc = qv::glue::StoreKey(c, kind, key, keylen);
  // A context re-keyed in the middle of a GCM message drops that message.
  if (rc == 0) qv::glue::ReleaseGcmState(c);
  return rc;
}

extern "C" int matrixs_ae_starts(matrixs_ae_context *c, const unsigned char *nonce,
                                 uint32_t noncelen, uint32_t taglen, uint32_t aadlen,
                                 uint32_t payloadlen) {
  if (c == nullptr || !Known(c)) return -1;
  // Done before any step that can fail, so a refused restart does not leave the previous GCM
  // message open.
  ReleaseGcm(c);
  c->flags = 0;
  // The schedule is expanded from the stored key at each start, and must be ready before the mode
  // setup below takes its address.
  if (psAesInitKey(c->key, c->keylen, &c->schedule) != PS_SUCCESS) return MATRIXS_ERR_REFUSED;
  c->taglen = taglen;
  c->remaining = payloadlen;
  // The declared additional data length is kept for CCM only; GCM takes whatever update_add
  // brings.
  if (c->kind == MATRIXS_AES_GCM) return StartsGcm(c, nonce, noncelen);
  c->aadlen = aadlen;
  return StartsCcm(c, nonce, noncelen);
}

extern "C" int matrixs_ae_update_add(matrixs_ae_context *c, const unsigned char *aad,
                                     uint32_t len) {
  if (c == nullptr || !Known(c)) return -1;
  if (c->kind == MATRIXS_AES_GCM) {
    if (c->gcm == nullptr) return -1;  // not started, or the message finished
    // Empty additional data is accepted and changes nothing, not even the flag.
    if (aad == nullptr || len == 0) return 0;
    c->flags |= kAadGiven;
    return qv::ossl::GcmAad(c->gcm, aad, len);
  }
  // CCM encodes the length of the additional data in front of it, so the data cannot be spread
  // over several calls as it can in GCM.
  if (c->flags & kAadGiven) return -2;  // the additional data goes in one call
  if (aad != nullptr && len != 0) {
    c->flags |= kAadGiven;
    ccm128_aad(&c->ccm, aad, len);
  }
  return 0;
}

// Mode 0 encrypts and 1 decrypts. On entry *outlen is the room in out, on success the bytes
// written; a failure leaves it unchanged.
extern "C" int matrixs_ae_update(matrixs_ae_context *c, uint32_t mode, const unsigned char *in,
                                 uint32_t inlen, unsigned char *out, uint32_t *outlen) {
  if (c == nullptr || !Known(c) || mode > 1) return -1;
  if (in == nullptr || out == nullptr || outlen == nullptr || *outlen < inlen) {
    return MATRIXS_ERR_REFUSED;
  }
  int rc;
  if (c->kind == MATRIXS_AES_GCM) {
    if (c->gcm == nullptr) return -1;
    rc = mode == 0 ? qv::ossl::GcmEncrypt(c->gcm, in, out, inlen, qv::aes::AesCtr32Blocks)
                   : qv::ossl::GcmDecrypt(c->gcm, in, out, inlen, qv::aes::AesCtr32Blocks);
  } else {
    // The block calls cipher whole blocks only.
    if (inlen % 16 != 0) return MATRIXS_ERR_REFUSED;
    // Checked before ciphering, so a refused part leaves the CCM state and the remaining count
    // untouched and the caller may try again.
    if ((rc = CcmDataCheck(c, in, inlen, out, false)) != 0) return rc;
    rc = mode == 0 ? nistccm128_encrypt_block(&c->ccm, in, out, inlen)
                   : nistccm128_decrypt_block(&c->ccm, in, out, inlen);
  }
  if (rc == 0) {
    *outlen = inlen;
    c->remaining -= inlen < c->remaining ? inlen : c->remaining;
  }
  return rc;
}

extern "C" int matrixs_ae_encrypt_finish(matrixs_ae_context *c, const unsigned char *in,
                                         uint32_t inlen, unsigned char *out, uint32_t *outlen,
                                         unsigned char *tag, uint32_t *taglen) {
  if (c == nullptr || !Known(c)) return -1;
  // On entry *taglen is the room for the tag. It must hold the length given to starts: with 16
  // declared, room for 12 means no tag is written.
  const bool want_tag = tag != nullptr && taglen != nullptr && *taglen >= c->taglen;
  if (c->kind == MATRIXS_AES_GCM) {
    // A finish ends the message: its state goes, tag or not.
    if (c->gcm == nullptr) return -1;
    // The tag covers the last part too, so that part is ciphered first, and the state may be
    // released only after the tag is read.
    const int processed = GcmLast(c, true, in, inlen, out, outlen);
    if (processed >= 0 && want_tag) {
      qv::ossl::GcmTag(c->gcm, tag, c->taglen);
      *taglen = c->taglen;
    }
    ReleaseGcm(c);
    if (processed < 0) return processed;
    // Success needs something to have come of the call: a last part ciphered, an empty one
    // included, or a tag written. With neither the result is -1, though the message has ended all
    // the same.
    return processed || want_tag ? 0 : -1;
  }
  // Unlike GCM, a part refused by this check does not end the message.
  if (const int rc = CcmDataCheck(c, in, inlen, out, true); rc != 0) return rc;
  if (const int rc = nistccm128_encrypt_finish(&c->ccm, in, out, inlen); rc != 0) return rc;
  c->remaining = 0;
  if (outlen != nullptr) *outlen = inlen;
  if (want_tag) *taglen = ccm128_tag(&c->ccm, tag, *taglen);
  return 0;
}

// The tag is an output here: the computed tag is copied into it and nothing is compared. A result
// of 0 therefore says nothing about authenticity; the caller has to compare the tag with the one
// received before relying on the plaintext.
extern "C" int matrixs_ae_decrypt_finish(matrixs_ae_context *c, const unsigned char *in,
                                         uint32_t inlen, unsigned char *out, uint32_t *outlen,
                                         unsigned char *tag, uint32_t taglen) {
  if (c == nullptr || !Known(c)) return -1;
  uint8_t computed[16];
  if (c->kind == MATRIXS_AES_GCM) {
    if (c->gcm == nullptr) return -1;
    const int processed = GcmLast(c, false, in, inlen, out, outlen);
    // The same condition guards the copy below, so computed is not copied out in GCM without
    // having been filled.
    if (processed >= 0 && tag != nullptr && taglen != 0) {
      qv::ossl::GcmTag(c->gcm, computed, sizeof computed);
    }
    ReleaseGcm(c);
    if (processed < 0) return processed;
  } else {
    if (const int rc = CcmDataCheck(c, in, inlen, out, true); rc != 0) return rc;
    if (const int rc = nistccm128_decrypt_finish(&c->ccm, in, out, inlen); rc != 0) return rc;
    c->remaining = 0;
    if (outlen != nullptr) *outlen = inlen;
    ccm128_tag(&c->ccm, computed, sizeof computed);
  }
  if (tag != nullptr && taglen != 0) {
    // The copy is cut to the shorter of the caller's room and the length given to starts: room for
    // 16 with 12 declared writes 12 bytes and leaves the other 4 alone.
    const uint32_t n = taglen < c->taglen ? taglen : c->taglen;
    memcpy(tag, computed, n);
  }
  // The earlier returns all come before computed is filled, so this is the one place that has to
  // wipe it.
  qv::SecureWipe(computed, sizeof computed);
  return 0;
}
