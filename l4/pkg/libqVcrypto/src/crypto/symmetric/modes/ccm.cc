// CCM (SP 800-38C) for 128-bit block ciphers: whole-message calls, and a
// streaming layer that takes the payload as whole blocks plus a last part.
#include <string.h>

#include "core/secure_wipe.h"
#include "qv_cipher_modes.h"

namespace {

// Bit 6 of the B0 flags byte says that associated data is present. It also tells OneShot and
// StreamStart that ccm128_aad has already enciphered B0.
constexpr uint8_t kAadFlag = 0x40;

// The low three bits hold L - 1 and survive ToFirstCounter, so this works on B0 and on a counter
// block alike.
unsigned LengthFieldBytes(const ccm128_context *ctx) { return (ctx->nonce[0] & 7u) + 1; }

// Adds n to the 64-bit big-endian number in bytes 8 to 15 of the counter.
void CounterAdd(uint8_t nonce[16], uint64_t n) {
  // The carry travels in n: adding 1 to 00 FF makes 0x100 at byte 15, which stores 00 and passes 1
  // on to byte 14.
  for (int i = 15; i >= 8 && n != 0; --i) {
    n += nonce[i];
    nonce[i] = static_cast<uint8_t>(n);
    n >>= 8;
  }
}

// CCM uses the cipher forwards for encryption and decryption. The MAC is enciphered in place, so
// ctx->block must accept in equal to out.
void Encipher(ccm128_context *ctx, const uint8_t *in, uint8_t *out) { ctx->block(in, out, ctx->key); }

// B0 -> A1: flags reduced to L - 1, length field 0...01. Returns the length
// that B0 declared.
uint64_t ToFirstCounter(ccm128_context *ctx) {
  const unsigned L = LengthFieldBytes(ctx);
  ctx->nonce[0] &= 7;
  uint64_t declared = 0;
  // With L = 2 and 5000 bytes, bytes 14 and 15 hold 13 88: they are read as 0x1388 and cleared
  // before the counter is set to 1.
  for (unsigned i = 16 - L; i < 16; ++i) {
    declared = declared << 8 | ctx->nonce[i];
    ctx->nonce[i] = 0;
  }
  ctx->nonce[15] = 1;
  return declared;
}

// The tag: MAC ^= E(A0), then the flags byte of B0 again.
void FinishTag(ccm128_context *ctx, uint8_t flags) {
  const unsigned L = LengthFieldBytes(ctx);
  // Clearing the length field turns the counter back into A0. Its keystream is free for the tag
  // because the payload starts at counter 1.
  for (unsigned i = 16 - L; i < 16; ++i) ctx->nonce[i] = 0;
  uint8_t s0[16];
  Encipher(ctx, ctx->nonce, s0);
  for (int i = 0; i < 16; ++i) ctx->cmac[i] ^= s0[i];
  // ToFirstCounter removed the M bits, and ccm128_tag reads the tag size from them.
  ctx->nonce[0] = flags;
  qv::SecureWipe(s0, sizeof s0);
}

void EncryptBlocks(ccm128_context *ctx, const uint8_t *in, uint8_t *out, uint32_t blocks) {
  uint8_t ks[16];
  for (uint32_t b = 0; b < blocks; ++b, in += 16, out += 16) {
    // The MAC takes the plaintext before out is written, so in and out may be the same buffer.
    for (int i = 0; i < 16; ++i) ctx->cmac[i] ^= in[i];
    Encipher(ctx, ctx->cmac, ctx->cmac);
    Encipher(ctx, ctx->nonce, ks);
    CounterAdd(ctx->nonce, 1);
    for (int i = 0; i < 16; ++i) out[i] = in[i] ^ ks[i];
  }
  qv::SecureWipe(ks, sizeof ks);
}

void DecryptBlocks(ccm128_context *ctx, const uint8_t *in, uint8_t *out, uint32_t blocks) {
  uint8_t ks[16];
  for (uint32_t b = 0; b < blocks; ++b, in += 16, out += 16) {
    Encipher(ctx, ctx->nonce, ks);
    CounterAdd(ctx->nonce, 1);
    for (int i = 0; i < 16; ++i) {
      // The MAC covers the plaintext, so the byte is recovered first; p keeps it when out
      // overwrites in.
      const uint8_t p = in[i] ^ ks[i];
      ctx->cmac[i] ^= p;
      out[i] = p;
    }
    Encipher(ctx, ctx->cmac, ctx->cmac);
  }
  qv::SecureWipe(ks, sizeof ks);
}

// A last block of 1 to 15 bytes; the counter is not advanced.
void EncryptShort(ccm128_context *ctx, const uint8_t *in, uint8_t *out, uint32_t len) {
  uint8_t ks[16];
  // The MAC bytes from len to 15 are left alone, which equals XOR with zero padding.
  for (uint32_t i = 0; i < len; ++i) ctx->cmac[i] ^= in[i];
  Encipher(ctx, ctx->cmac, ctx->cmac);
  Encipher(ctx, ctx->nonce, ks);
  for (uint32_t i = 0; i < len; ++i) out[i] = in[i] ^ ks[i];
  qv::SecureWipe(ks, sizeof ks);
}

void DecryptShort(ccm128_context *ctx, const uint8_t *in, uint8_t *out, uint32_t len) {
  uint8_t ks[16];
  // The keystream comes before the MAC step here, the reverse of EncryptShort, because the MAC
  // needs the recovered plaintext.
  Encipher(ctx, ctx->nonce, ks);
  for (uint32_t i = 0; i < len; ++i) {
    const uint8_t p = in[i] ^ ks[i];
    ctx->cmac[i] ^= p;
    out[i] = p;
  }
  Encipher(ctx, ctx->cmac, ctx->cmac);
  qv::SecureWipe(ks, sizeof ks);
}

using BlocksFn = void (*)(ccm128_context *, const uint8_t *, uint8_t *, uint32_t);
using ShortFn = void (*)(ccm128_context *, const uint8_t *, uint8_t *, uint32_t);

int OneShot(ccm128_context *ctx, const uint8_t *in, uint8_t *out, uint32_t len, BlocksFn blocks,
            ShortFn last, ccm128_f stream) {
  const uint8_t flags = ctx->nonce[0];
  // Without associated data nothing has enciphered B0 yet. This must happen before ToFirstCounter
  // overwrites it.
  if (!(flags & kAadFlag)) Encipher(ctx, ctx->nonce, ctx->cmac);
  // The MAC already covers the declared length through B0, so a call with another length is
  // refused before any output is written.
  if (ToFirstCounter(ctx) != len) return -1;
  const uint32_t whole = len / 16;
  if (stream != nullptr && whole > 0) {
    stream(in, out, whole, ctx->key, ctx->nonce, ctx->cmac);
    // The stream function leaves the counter as it was. For 33 bytes whole is 2, so the counter
    // goes from 1 to 3 for the last byte.
    CounterAdd(ctx->nonce, whole);
  } else {
    blocks(ctx, in, out, whole);
  }
  if (len % 16) last(ctx, in + 16 * whole, out + 16 * whole, len % 16);
  FinishTag(ctx, flags);
  return 0;
}

void StreamStart(ccm128_context *ctx) {
  // B0 may be turned into a counter once per message; ccm128_setiv and StreamFinish clear the mark
  // for the next one.
  if (ctx->started) return;
  ctx->saved_flags = ctx->nonce[0];
  if (!(ctx->nonce[0] & kAadFlag)) Encipher(ctx, ctx->nonce, ctx->cmac);
  // The declared length is not compared here: the parts of the payload must add up to the mlen
  // given to ccm128_setiv.
  ToFirstCounter(ctx);
  ctx->started = 1;
}

void StreamFinish(ccm128_context *ctx, const uint8_t *in, uint8_t *out, uint32_t len,
                  BlocksFn blocks, ShortFn last) {
  // Covers a message without block calls. A null or empty last part skips the payload step, but
  // the tag is still finished.
  StreamStart(ctx);
  if (in != nullptr && out != nullptr && len != 0) {
    blocks(ctx, in, out, len / 16);
    if (len % 16) last(ctx, in + len / 16 * 16, out + len / 16 * 16, len % 16);
  }
  FinishTag(ctx, ctx->saved_flags);
  ctx->started = 0;
}

}  // namespace

extern "C" void ccm128_init(ccm128_context *ctx, uint32_t M, uint32_t L, void *key,
                            block128_f block) {
  memset(ctx, 0, sizeof *ctx);
  // Expects an even M from 4 to 16 and L from 2 to 8. M = 16 and L = 2 give 1 | 7 << 3 = 0x39.
  ctx->nonce[0] = static_cast<uint8_t>(((L - 1) & 7) | (((M - 2) / 2) & 7) << 3);
  ctx->key = key;
  ctx->block = block;
}

extern "C" int ccm128_setiv(ccm128_context *ctx, const unsigned char *nonce, uint32_t nlen,
                            uint32_t mlen) {
  const unsigned L = LengthFieldBytes(ctx);
  if (nonce == nullptr || nlen < 15 - L) return -1;
  // A length that does not fit the length field would let the counter run
  // into the nonce and the tag cover another length than the message's.
  if (L < 4 && (uint64_t(mlen) >> (8 * L)) != 0) return -1;
  // The length goes in first and the nonce over it: with L = 2 the nonce fills bytes 1 to 13 and
  // leaves 14 and 15 to the length.
  ctx->nonce[8] = ctx->nonce[9] = ctx->nonce[10] = ctx->nonce[11] = 0;
  ctx->nonce[12] = uint8_t(mlen >> 24);
  ctx->nonce[13] = uint8_t(mlen >> 16);
  ctx->nonce[14] = uint8_t(mlen >> 8);
  ctx->nonce[15] = uint8_t(mlen);
  // FinishTag restores the flags of the previous message, so a reused context has to drop this
  // one.
  ctx->nonce[0] &= ~kAadFlag;
  memcpy(&ctx->nonce[1], nonce, 15 - L);
  ctx->msg_len = mlen;
  ctx->started = 0;
  return 0;
}

extern "C" void ccm128_aad(ccm128_context *ctx, const unsigned char *aad, uint32_t alen) {
  if (alen == 0 || aad == nullptr) return;
  // The MAC starts afresh from B0 here, so call this at most once per message, after ccm128_setiv
  // and before the payload.
  ctx->nonce[0] |= kAadFlag;
  Encipher(ctx, ctx->nonce, ctx->cmac);
  unsigned i;
  // The length prefix is 2 bytes below 0xFF00 and 6 bytes from there on: 0xFF00 itself becomes FF
  // FE 00 00 FF 00.
  if (alen < 0xFF00) {
    ctx->cmac[0] ^= uint8_t(alen >> 8);
    ctx->cmac[1] ^= uint8_t(alen);
    i = 2;
  } else {
    ctx->cmac[0] ^= 0xFF;
    ctx->cmac[1] ^= 0xFE;
    ctx->cmac[2] ^= uint8_t(alen >> 24);
    ctx->cmac[3] ^= uint8_t(alen >> 16);
    ctx->cmac[4] ^= uint8_t(alen >> 8);
    ctx->cmac[5] ^= uint8_t(alen);
    i = 6;
  }
  do {
    // The first block has room only after the prefix: 20 bytes with i = 2 put 14 here and 6 into a
    // second block, padded with zeros.
    for (; i < 16 && alen != 0; ++i, ++aad, --alen) ctx->cmac[i] ^= *aad;
    Encipher(ctx, ctx->cmac, ctx->cmac);
    i = 0;
  } while (alen != 0);
}

extern "C" int ccm128_encrypt(ccm128_context *ctx, const unsigned char *in, unsigned char *out,
                              uint32_t len) {
  return OneShot(ctx, in, out, len, EncryptBlocks, EncryptShort, nullptr);
}

extern "C" int ccm128_decrypt(ccm128_context *ctx, const unsigned char *in, unsigned char *out,
                              uint32_t len) {
  return OneShot(ctx, in, out, len, DecryptBlocks, DecryptShort, nullptr);
}

extern "C" int ccm128_encrypt_ccm64(ccm128_context *ctx, const unsigned char *in,
                                    unsigned char *out, uint32_t len, ccm128_f stream) {
  return OneShot(ctx, in, out, len, EncryptBlocks, EncryptShort, stream);
}

extern "C" int ccm128_decrypt_ccm64(ccm128_context *ctx, const unsigned char *in,
                                    unsigned char *out, uint32_t len, ccm128_f stream) {
  return OneShot(ctx, in, out, len, DecryptBlocks, DecryptShort, stream);
}

extern "C" uint32_t ccm128_tag(ccm128_context *ctx, unsigned char *tag, uint32_t len) {
  // Needs the B0 flags that FinishTag puts back: 0x39 gives 7 * 2 + 2 = 16. Without room for all M
  // bytes nothing is written and 0 is returned.
  const uint32_t M = ((ctx->nonce[0] >> 3) & 7) * 2 + 2;
  if (tag == nullptr || len < M) return 0;
  memcpy(tag, ctx->cmac, M);
  return M;
}

extern "C" int nistccm128_encrypt_block(ccm128_context *ctx, const unsigned char *in,
                                        unsigned char *out, uint32_t len) {
  StreamStart(ctx);
  // The len % 16 bytes left over are not kept; the caller passes them again in a later call.
  if (in != nullptr && out != nullptr) EncryptBlocks(ctx, in, out, len / 16);
  return 0;
}

extern "C" int nistccm128_decrypt_block(ccm128_context *ctx, const unsigned char *in,
                                        unsigned char *out, uint32_t len) {
  StreamStart(ctx);
  if (in != nullptr && out != nullptr) DecryptBlocks(ctx, in, out, len / 16);
  return 0;
}

extern "C" int nistccm128_encrypt_finish(ccm128_context *ctx, const unsigned char *in,
                                         unsigned char *out, uint32_t len) {
  StreamFinish(ctx, in, out, len, EncryptBlocks, EncryptShort);
  return 0;
}

extern "C" int nistccm128_decrypt_finish(ccm128_context *ctx, const unsigned char *in,
                                         unsigned char *out, uint32_t len) {
  StreamFinish(ctx, in, out, len, DecryptBlocks, DecryptShort);
  return 0;
}
