// AES counter mode with random access, for the storage services' file and
// block encryption. The context is embedded by its users: its layout is a
// contract.
#include <stddef.h>
#include <string.h>

#include "core/secure_wipe.h"
#include "crypto/symmetric/ctr_blocks.h"
#include "ps_aes.h"

static_assert(sizeof(psAesCtrContext_t) == 556, "counter context size is a contract");
static_assert(offsetof(psAesCtrContext_t, key) == 0, "");
static_assert(offsetof(psAesCtrContext_t, unused) == 516, "");
static_assert(offsetof(psAesCtrContext_t, counter) == 520, "");
static_assert(offsetof(psAesCtrContext_t, position) == 536, "");
static_assert(offsetof(psAesCtrContext_t, keystream) == 540, "");

namespace {

// Adds n to the 128-bit big-endian counter, modulo 2^128.
void CounterAdd(uint8_t counter[16], uint32_t n) {
  uint64_t carry = n;
  for (int i = 15; i >= 0 && carry != 0; --i) {
    carry += counter[i];
    counter[i] = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
}

void NextKeystream(psAesCtrContext_t *ctx) {
  psAesEncryptBlock(ctx->counter, ctx->keystream, &ctx->key);
  CounterAdd(ctx->counter, 1);
}

}  // namespace

extern "C" int psAesInitCTR(psAesCtrContext_t *ctx, const unsigned char *key, uint32_t keylen,
                            const unsigned char iv[16]) {
  if (ctx == nullptr) return PS_FAILURE;
  qv::SecureWipe(ctx, sizeof *ctx);
  if (iv == nullptr || psAesInitKey(key, keylen, &ctx->key) != PS_SUCCESS) return PS_FAILURE;
  memcpy(ctx->counter, iv, 16);
  ctx->position = 0;
  return PS_SUCCESS;
}

extern "C" int psAesSetParamsCTR(psAesCtrContext_t *ctx, uint32_t offset,
                                 const unsigned char counter[16]) {
  if (ctx == nullptr || counter == nullptr) return PS_ARG_FAIL;
  memmove(ctx->counter, counter, 16);
  // An offset past the first block means whole blocks plus a remainder;
  // the position never leaves the keystream block.
  CounterAdd(ctx->counter, offset / 16);
  ctx->position = static_cast<int32_t>(offset % 16);
  if (ctx->position != 0) NextKeystream(ctx);
  return PS_SUCCESS;
}

extern "C" int psAesEncryptCTR(psAesCtrContext_t *ctx, const unsigned char *in,
                               unsigned char *out, int len) {
  if (len == 0) return PS_SUCCESS;
  if (ctx == nullptr || in == nullptr || out == nullptr || len < 0) return PS_ARG_FAIL;
  // A position from a damaged context is taken modulo the block.
  uint32_t pos = static_cast<uint32_t>(ctx->position) % 16;
  size_t n = static_cast<size_t>(len);
  size_t j = 0;
  while (j < n && pos != 0) {
    out[j] = in[j] ^ ctx->keystream[pos];
    ++j;
    pos = (pos + 1) % 16;
  }
  const size_t blocks = (n - j) / 16;
  if (blocks > 0) {
    qv::aes::CtrXorBlocks(&ctx->key, ctx->counter, in + j, out + j, blocks, ctx->keystream);
    j += blocks * 16;
  }
  while (j < n) {
    if (pos == 0) NextKeystream(ctx);
    out[j] = in[j] ^ ctx->keystream[pos];
    ++j;
    pos = (pos + 1) % 16;
  }
  ctx->position = static_cast<int32_t>(pos);
  return PS_SUCCESS;
}
