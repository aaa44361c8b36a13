// Masked AES with the interface of the mbed TLS AES module (qv_ prefix).
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <string.h>

#include "core/entropy_pool.h"
#include "core/secure_wipe.h"
#include "crypto/symmetric/aes_core.h"
#include "qv_masked_aes.h"

// The expansion writes its schedule straight into buf, so buf's size in 32-bit words must match
// the core's.
static_assert(sizeof(((qv_aes_context *)nullptr)->buf) / 4 == qv::aes::kScheduleWords, "");
static_assert(QV_AES_MASK_BYTES == qv::aes::kMaskBytes, "");

// This also zeroes the mask, so a context that never calls qv_aes_gen_mask_bytes works under the
// zero mask.
extern "C" void qv_aes_init(qv_aes_context *ctx) { memset(ctx, 0, sizeof *ctx); }

extern "C" void qv_aes_free(qv_aes_context *ctx) {
  if (ctx == nullptr) return;
  qv::SecureWipe(ctx, sizeof *ctx);
}

// Call after qv_aes_init, which would clear the mask, and before key set-up: the schedule is
// expanded under ctx->mask, and block operations pass the two together, so a later change of mask
// would no longer fit the schedule.
extern "C" int qv_aes_gen_mask_bytes(qv_aes_context *ctx) {
  mbedtls_ctr_drbg_context drbg;
  int rc = qv::SeedOperationDrbg(&drbg, qv::kOperationPers, sizeof qv::kOperationPers);
  if (rc != 0) return rc;
  uint8_t mask[QV_AES_MASK_BYTES];
  rc = mbedtls_ctr_drbg_random(&drbg, mask, sizeof mask);
  // Copied only on success, so a failed draw leaves the context's previous mask in place.
  if (rc == 0) memcpy(ctx->mask, mask, sizeof mask);
  qv::SecureWipe(mask, sizeof mask);
  mbedtls_ctr_drbg_free(&drbg);
  return rc;
}

namespace {

using Expand = int (*)(uint32_t *, const uint8_t *, unsigned, const uint8_t *);

int SetKey(qv_aes_context *ctx, const unsigned char *key, unsigned int keybits, Expand expand) {
  // Checked before any write, so a rejected key leaves the previous schedule usable.
  if (qv::aes::RoundsForKeyBits(keybits) == 0 || key == nullptr) {
    return QV_ERR_AES_INVALID_KEY_LENGTH;
  }
  ctx->nr = expand(ctx->buf, key, keybits, ctx->mask);
  // rk points into the context itself; a byte copy of the context would still use the source's
  // buf.
  ctx->rk = ctx->buf;
  return 0;
}

}  // namespace

extern "C" int qv_aes_setkey_enc(qv_aes_context *ctx, const unsigned char *key,
                                 unsigned int keybits) {
  return SetKey(ctx, key, keybits, qv::aes::ExpandEncrypt);
}

extern "C" int qv_aes_setkey_dec(qv_aes_context *ctx, const unsigned char *key,
                                 unsigned int keybits) {
  return SetKey(ctx, key, keybits, qv::aes::ExpandDecrypt);
}

extern "C" void qv_aes_encrypt(qv_aes_context *ctx, const unsigned char in[16],
                               unsigned char out[16]) {
  qv::aes::EncryptBlock(ctx->rk, ctx->nr, ctx->mask, in, out);
}

extern "C" void qv_aes_decrypt(qv_aes_context *ctx, const unsigned char in[16],
                               unsigned char out[16]) {
  qv::aes::DecryptBlock(ctx->rk, ctx->nr, ctx->mask, in, out);
}

extern "C" int qv_aes_crypt_ecb(qv_aes_context *ctx, int mode, const unsigned char in[16],
                                unsigned char out[16]) {
  // mode must match the schedule the context was keyed with; any value but QV_AES_ENCRYPT
  // decrypts.
  if (mode == QV_AES_ENCRYPT) {
    qv_aes_encrypt(ctx, in, out);
  } else {
    qv_aes_decrypt(ctx, in, out);
  }
  return 0;
}
