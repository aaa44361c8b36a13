// AES-CMAC (SP 800-38B, RFC 4493), optionally from a caller's start value.
#include <string.h>

#include "core/secure_wipe.h"
#include "ps_aes.h"

// The reduction constant for 128-bit blocks: x^128 is replaced by x^7 + x^2 + x + 1, whose bits
// are 0x87.
extern "C" const unsigned char const_Rb[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 0, 0, 0, 0x87};
extern "C" const unsigned char const_Zero[16] = {};

namespace {

// out = in << 1 as a 128-bit big-endian number, ^ Rb when the top bit fell out.
void Double(const uint8_t in[16], uint8_t out[16]) {
  const bool msb = in[0] & 0x80;
  // Each byte takes the top bit of its right-hand neighbour: 0x01 followed by 0x80 becomes 0x03.
  for (int i = 0; i < 15; ++i) out[i] = uint8_t(in[i] << 1 | in[i + 1] >> 7);
  out[15] = uint8_t(in[15] << 1);
  if (msb) {
    for (int i = 0; i < 16; ++i) out[i] ^= const_Rb[i];
  }
}

// X = AES-K(block ^ X)
void Chain(psCmacAes_t *ctx, const uint8_t block[16]) {
  uint8_t t[16];
  for (int i = 0; i < 16; ++i) t[i] = block[i] ^ ctx->x[i];
  psAesEncryptBlock(t, ctx->x, &ctx->key);
}

int Init(psCmacAes_t *ctx, const unsigned char *key, uint32_t keylen, const unsigned char *start) {
  // Zeroing the context also sets pending to 0, so update and final start with an empty block.
  qv::SecureWipe(ctx, sizeof *ctx);
  const int32_t rc = psAesInitKey(key, keylen, &ctx->key);
  if (rc != PS_SUCCESS) return rc;
  ctx->blocklen = 16;
  uint8_t l[16];
  psAesEncryptBlock(const_Zero, l, &ctx->key);
  // K1 is for a last block that is full, K2 for one that needs padding.
  Double(l, ctx->k1);
  Double(ctx->k1, ctx->k2);
  qv::SecureWipe(l, sizeof l);
  // The start value becomes the first chaining value; all zeros gives standard CMAC.
  memcpy(ctx->x, start, 16);
  return PS_SUCCESS;
}

}  // namespace

extern "C" int psCmacAesInit(psCmacAes_t *ctx, const unsigned char *key, uint32_t keylen) {
  if (ctx == nullptr || key == nullptr) return PS_FAILURE;
  return Init(ctx, key, keylen, const_Zero);
}

extern "C" int psCmacAesInit2(psCmacAes_t *ctx, const unsigned char *key, uint32_t keylen,
                              const unsigned char *iv, uint32_t ivlen) {
  if (ctx == nullptr || key == nullptr || iv == nullptr || ivlen != 16) return PS_FAILURE;
  return Init(ctx, key, keylen, iv);
}

extern "C" int psCmacAesUpdate(psCmacAes_t *ctx, const unsigned char *data, uint32_t len) {
  // Tested before the pointers, so an empty update succeeds even with null arguments.
  if (len == 0) return PS_SUCCESS;
  if (ctx == nullptr || data == nullptr) return PS_ARG_FAIL;
  // A damaged pending count is never used to index the block.
  uint32_t n = ctx->pending > 0 && ctx->pending <= 16 ? uint32_t(ctx->pending) : 0;
  if (n > 0) {
    // With 10 bytes pending and 20 new ones, 6 complete the block, it is chained, and the other 14
    // become pending.
    const uint32_t take = len < 16 - n ? len : 16 - n;
    memcpy(ctx->block + n, data, take);
    n += take;
    data += take;
    len -= take;
    ctx->pending = static_cast<int32_t>(n);
    if (len == 0) return PS_SUCCESS;
    // Reached only when more data follows, so this full block cannot be the last one, which final
    // must mask with a subkey.
    Chain(ctx, ctx->block);
  }
  // The last 1 to 16 bytes stay pending until final.
  for (; len > 16; data += 16, len -= 16) Chain(ctx, data);
  memcpy(ctx->block, data, len);
  ctx->pending = static_cast<int32_t>(len);
  return PS_SUCCESS;
}

extern "C" int psCmacAesFinal(psCmacAes_t *ctx, unsigned char mac[16], uint32_t *maclen) {
  if (ctx == nullptr || mac == nullptr) return PS_ARG_FAIL;
  const uint32_t n = ctx->pending > 0 && ctx->pending <= 16 ? uint32_t(ctx->pending) : 0;
  uint8_t m[16];
  if (n == 16) {
    for (int i = 0; i < 16; ++i) m[i] = ctx->block[i] ^ ctx->k1[i];
  } else {
    // Padding is one 0x80 byte, then zeros. An empty message gives 0x80 and 15 zeros before K2 is
    // applied.
    for (uint32_t i = 0; i < 16; ++i) {
      const uint8_t b = i < n ? ctx->block[i] : i == n ? 0x80 : 0;
      m[i] = b ^ ctx->k2[i];
    }
  }
  // The context keeps this result and the pending bytes, so the next message needs a new init.
  Chain(ctx, m);
  memcpy(mac, ctx->x, 16);
  if (maclen != nullptr) *maclen = 16;
  qv::SecureWipe(m, sizeof m);
  return PS_SUCCESS;
}
