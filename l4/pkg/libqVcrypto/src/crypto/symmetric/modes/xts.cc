// XTS (IEEE 1619) split into init, whole-block updates and a finish step
// with ciphertext stealing, so that a data unit can come in several calls.
#include <string.h>

#include "core/secure_wipe.h"
#include "qv_cipher_modes.h"

namespace {

// T = T * alpha in GF(2^128), little-endian bytes.
void MulAlpha(uint8_t t[16]) {
  const uint8_t carry = t[15] >> 7;
  for (int i = 15; i > 0; --i) t[i] = uint8_t(t[i] << 1 | t[i - 1] >> 7);
  t[0] = uint8_t(t[0] << 1);
  if (carry) t[0] ^= 0x87;
}

// out = E_T(in): scratch = in ^ t, block, ^ t.
void Step(xts128_context *ctx, const uint8_t *in, uint8_t *out, const uint8_t t[16]) {
  for (int i = 0; i < 16; ++i) ctx->scratch[i] = in[i] ^ t[i];
  ctx->block1(ctx->scratch, ctx->scratch, ctx->key1);
  for (int i = 0; i < 16; ++i) out[i] = ctx->scratch[i] ^ t[i];
}

void Blocks(xts128_context *ctx, const uint8_t *in, uint8_t *out, uint32_t blocks) {
  for (uint32_t b = 0; b < blocks; ++b, in += 16, out += 16) {
    Step(ctx, in, out, ctx->tweak);
    MulAlpha(ctx->tweak);
  }
}

}  // namespace

extern "C" void xts128_init(xts128_context *ctx, const unsigned char iv[16], const void *data_key,
                            const void *tweak_key, block128_f tweak_block) {
  memset(ctx, 0, sizeof *ctx);
  ctx->key1 = data_key;
  ctx->key2 = tweak_key;
  ctx->block2 = tweak_block;
  memcpy(ctx->tweak, iv, 16);
  tweak_block(ctx->tweak, ctx->tweak, tweak_key);
}

extern "C" int xts128_update(xts128_context *ctx, const unsigned char *in, unsigned char *out,
                             uint32_t len) {
  if (len % 16 != 0) return -1;
  Blocks(ctx, in, out, len / 16);
  return 0;
}

extern "C" int xts128_finish(xts128_context *ctx, const unsigned char *in, unsigned char *out,
                             uint32_t len, int enc) {
  if (len < 16) return -1;
  const uint32_t r = len % 16;
  const uint32_t full = len / 16;
  if (r == 0) {
    Blocks(ctx, in, out, full);
    return 0;
  }
  uint8_t tail[16];
  memcpy(tail, in + 16 * full, r);  // read before any output (in may be out)
  uint8_t *last_full = out + 16 * (full - 1);
  if (enc) {
    Blocks(ctx, in, out, full);
    uint8_t cc[16];
    memcpy(cc, last_full, 16);
    memcpy(out + 16 * full, cc, r);  // stolen ciphertext becomes the short block
    memcpy(cc, tail, r);
    Step(ctx, cc, last_full, ctx->tweak);
    qv::SecureWipe(cc, sizeof cc);
  } else {
    Blocks(ctx, in, out, full - 1);
    uint8_t next[16], pp[16];
    memcpy(next, ctx->tweak, 16);
    MulAlpha(next);
    Step(ctx, in + 16 * (full - 1), pp, next);
    memcpy(out + 16 * full, pp, r);
    memcpy(pp, tail, r);
    Step(ctx, pp, last_full, ctx->tweak);
    qv::SecureWipe(pp, sizeof pp);
  }
  qv::SecureWipe(tail, sizeof tail);
  return 0;
}
