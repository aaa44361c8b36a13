// SM3 hash of GB/T 32905.
#include <string.h>

#include "core/secure_wipe.h"
#include "crypto/byte_order.h"
#include "ps_digest.h"

namespace {

using qv::LoadBe;

constexpr uint32_t kIv[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                             0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};

// Compress passes round numbers up to 63, hence the mask. A count of 0 returns early because
// shifting a 32-bit value by 32 is undefined.
inline uint32_t Rotl(uint32_t x, unsigned n) {
  n &= 31;
  return n == 0 ? x : (x << n | x >> (32 - n));
}
inline uint32_t P0(uint32_t x) { return x ^ Rotl(x, 9) ^ Rotl(x, 17); }
inline uint32_t P1(uint32_t x) { return x ^ Rotl(x, 15) ^ Rotl(x, 23); }
void Compress(uint32_t v[8], const uint8_t block[64]) {
  uint32_t w[68], w1[64];
  for (int j = 0; j < 16; ++j) w[j] = LoadBe(block + 4 * j);
  // The schedule runs to 68 words, not 64, because w1[63] below reads w[67].
  for (int j = 16; j < 68; ++j) {
    w[j] = P1(w[j - 16] ^ w[j - 9] ^ Rotl(w[j - 3], 15)) ^ Rotl(w[j - 13], 7) ^ w[j - 6];
  }
  for (int j = 0; j < 64; ++j) w1[j] = w[j] ^ w[j + 4];
  uint32_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
  for (int j = 0; j < 64; ++j) {
    const uint32_t t = j < 16 ? 0x79cc4519 : 0x7a879d8a;
    // From round 32 on the rotation of t wraps: round 33 rotates by 1.
    const uint32_t ss1 = Rotl(Rotl(a, 12) + e + Rotl(t, j), 7);
    const uint32_t ss2 = ss1 ^ Rotl(a, 12);
    const uint32_t ff = j < 16 ? (a ^ b ^ c) : ((a & b) | (a & c) | (b & c));
    const uint32_t gg = j < 16 ? (e ^ f ^ g) : ((e & f) | (~e & g));
    const uint32_t tt1 = ff + d + ss2 + w1[j];
    const uint32_t tt2 = gg + h + ss1 + w[j];
    // The registers move from the last to the first, so each old value is read before it is
    // overwritten.
    d = c;
    c = Rotl(b, 9);
    b = a;
    a = tt1;
    h = g;
    g = Rotl(f, 19);
    f = e;
    e = P0(tt2);
  }
  // The old state is mixed into the result, so v must stay untouched during the rounds.
  v[0] ^= a;
  v[1] ^= b;
  v[2] ^= c;
  v[3] ^= d;
  v[4] ^= e;
  v[5] ^= f;
  v[6] ^= g;
  v[7] ^= h;
  // The first 16 words of w are the message block itself, and the rest derive from it.
  qv::SecureWipe(w, sizeof w);
  qv::SecureWipe(w1, sizeof w1);
}

}  // namespace

extern "C" int psSm3Init(psSm3_t *ctx) {
  memset(ctx, 0, sizeof *ctx);
  memcpy(ctx->state, kIv, sizeof kIv);
  return 0;
}

extern "C" int psSm3Update(psSm3_t *ctx, const unsigned char *data, int len) {
  // An empty or null input returns 1 and leaves the context as it was.
  if (len <= 0 || data == nullptr) return 1;
  size_t n = static_cast<size_t>(len);
  // Taken before total moves on: it is the number of bytes already waiting in buffer.
  const uint32_t fill = ctx->total[0] & 63;
  ctx->total[0] += static_cast<uint32_t>(n);
  if (ctx->total[0] < static_cast<uint32_t>(n)) ctx->total[1]++;
  if (fill != 0) {
    const size_t take = 64 - fill;
    if (n < take) {
      memcpy(ctx->buffer + fill, data, n);
      return 0;
    }
    memcpy(ctx->buffer + fill, data, take);
    Compress(ctx->state, ctx->buffer);
    data += take;
    n -= take;
  }
  for (; n >= 64; data += 64, n -= 64) Compress(ctx->state, data);
  memcpy(ctx->buffer, data, n);
  return 0;
}

extern "C" int psSm3Final(psSm3_t *ctx, unsigned char out[SM3_HASH_SIZE]) {
  const uint32_t used = ctx->total[0] & 63;
  // Must be computed before the padding goes in, since the psSm3Update calls below advance total
  // as well.
  const uint64_t bits = (uint64_t(ctx->total[1]) << 32 | ctx->total[0]) << 3;
  uint8_t pad[72] = {0x80};
  // Pads to 56 bytes modulo 64, leaving 8 for the length. 3 pending bytes take 53; 60 take 60,
  // since 60 + 60 + 8 = 128 is two blocks. The longest case is 64, at 56 pending bytes, which fits
  // in pad.
  const uint32_t padlen = used < 56 ? 56 - used : 120 - used;
  uint8_t len_be[8];
  for (int i = 0; i < 8; ++i) len_be[i] = uint8_t(bits >> (56 - 8 * i));
  psSm3Update(ctx, pad, static_cast<int>(padlen));
  // These 8 bytes complete the last block, so state is final after this call.
  psSm3Update(ctx, len_be, 8);
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = uint8_t(ctx->state[i] >> 24);
    out[4 * i + 1] = uint8_t(ctx->state[i] >> 16);
    out[4 * i + 2] = uint8_t(ctx->state[i] >> 8);
    out[4 * i + 3] = uint8_t(ctx->state[i]);
  }
  return 0;
}
