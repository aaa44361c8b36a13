// MD5 and the SHA family. The contexts are mbed TLS's (their layout is part
// of the interface, psDigestState_t and the storage services embed them),
// started and cleared by mbed TLS; the SHA digests feed their whole blocks to
// libcrypto's block code and pad here, with mbed TLS's byte count and buffer
// conventions, so a context may be continued by either side.
#include <mbedtls/md5.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>
#include <string.h>

#include "crypto/digest/sha_blocks.h"
#include "ps_digest.h"

namespace {

// Word is the type of the context's byte count (and of the chaining state);
// Block is the compression function on whole blocks.
template <typename Word, size_t kBlock, typename Block>
void ShaUpdate(Word total[2], Word *state, unsigned char *buffer, const unsigned char *in,
               size_t len, Block block) {
  // Read before total changes. total counts bytes, so its low bits also tell how full buffer is,
  // and the mask needs kBlock to be a power of two: total[0] = 130 with 64-byte blocks means 130 &
  // 63 = 2 bytes are waiting.
  size_t used = static_cast<size_t>(total[0] & (kBlock - 1));
  total[0] += static_cast<Word>(len);
  // A sum smaller than its addend means total[0] wrapped, and the carry goes to the high word:
  // 0xFFFFFFF0 + 0x20 leaves 0x10 in 32 bits, which is below 0x20.
  if (total[0] < static_cast<Word>(len)) ++total[1];
  if (used != 0) {
    const size_t take = kBlock - used;
    // Still no full block: the bytes wait in buffer, and the count raised above lets the next call
    // find them.
    if (len < take) {
      memcpy(buffer + used, in, len);
      return;
    }
    memcpy(buffer + used, in, take);
    // The completed buffer holds the older bytes, so it must be compressed before anything taken
    // straight from in.
    block(state, buffer, 1);
    in += take;
    len -= take;
  }
  // Whole blocks are compressed in place, without a copy through buffer.
  const size_t whole = len / kBlock;
  if (whole != 0) {
    block(state, in, whole);
    in += whole * kBlock;
    len -= whole * kBlock;
  }
  // buffer is empty by now, so the tail starts at its front. The tail is shorter than a block, so
  // a full buffer is never left behind; ShaFinal relies on that for its 0x80 byte.
  if (len != 0) memcpy(buffer, in, len);
}

// Shifts instead of copying memory, so the result does not depend on the host's byte order: for
// 0x01020304 the first shift is 24 and gives 0x01.
template <typename Word>
void PutBigEndian(unsigned char *out, Word w) {
  for (size_t i = 0; i < sizeof(Word); ++i) {
    out[i] = static_cast<unsigned char>(w >> (8 * (sizeof(Word) - 1 - i)));
  }
}

// Pads with the bit length (two Words, big-endian) and writes the first
// outlen bytes of the big-endian state.
template <typename Word, size_t kBlock, typename Block>
void ShaFinal(Word total[2], Word *state, unsigned char *buffer, unsigned char *out,
              size_t outlen, Block block) {
  // The length field takes 8 bytes of a 64-byte block and 16 bytes of a 128-byte block.
  constexpr size_t kLength = 2 * sizeof(Word);
  constexpr unsigned kBits = 8 * sizeof(Word);
  size_t used = static_cast<size_t>(total[0] & (kBlock - 1));
  buffer[used++] = 0x80;
  // The length must end the last block. With 64-byte blocks, 55 pending bytes make used 56 and the
  // length just fits; 56 make it 57, so this block is zero-filled and compressed and the length
  // goes into another one.
  if (used > kBlock - kLength) {
    memset(buffer + used, 0, kBlock - used);
    block(state, buffer, 1);
    used = 0;
  }
  memset(buffer + used, 0, kBlock - kLength - used);
  // Bits are bytes times 8, so the top three bits of total[0] move into the high word: a count of
  // 0x20000000 bytes gives high word 1 and low word 0.
  PutBigEndian<Word>(buffer + kBlock - kLength,
                     static_cast<Word>((total[0] >> (kBits - 3)) | (total[1] << 3)));
  PutBigEndian<Word>(buffer + kBlock - sizeof(Word), static_cast<Word>(total[0] << 3));
  block(state, buffer, 1);
  // outlen may stop short of the full state, which is how SHA-224 and SHA-384 are cut from the
  // eight-word states. With 32-bit words, byte 5 is state[1] >> 16.
  for (size_t i = 0; i < outlen; ++i) {
    out[i] = static_cast<unsigned char>(state[i / sizeof(Word)] >>
                                        (8 * (sizeof(Word) - 1 - i % sizeof(Word))));
  }
}

void Sha1Update(mbedtls_sha1_context *c, const unsigned char *in, size_t len) {
  ShaUpdate<uint32_t, 64>(c->total, c->state, c->buffer, in, len, qv::sha::Sha1Blocks);
}
// Serves SHA-224 too: the two differ in their starting state and output length, not in how data is
// absorbed.
void Sha256Update(mbedtls_sha256_context *c, const unsigned char *in, size_t len) {
  ShaUpdate<uint32_t, 64>(c->total, c->state, c->buffer, in, len, qv::sha::Sha256Blocks);
}
void Sha512Update(mbedtls_sha512_context *c, const unsigned char *in, size_t len) {
  ShaUpdate<uint64_t, 128>(c->total, c->state, c->buffer, in, len, qv::sha::Sha512Blocks);
}

// Starts SHA-256 or, with is224 set, SHA-224. Each nonzero mbed TLS code becomes PS_FAILURE.
int32_t Sha256Start(psSha256_t *ctx, int is224) {
  if (ctx == nullptr) return PS_ARG_FAIL;
  mbedtls_sha256_init(&ctx->c);
  return mbedtls_sha256_starts_ret(&ctx->c, is224) == 0 ? PS_SUCCESS : PS_FAILURE;
}

int32_t Sha512Start(psSha512_t *ctx, int is384) {
  if (ctx == nullptr) return PS_ARG_FAIL;
  mbedtls_sha512_init(&ctx->c);
  return mbedtls_sha512_starts_ret(&ctx->c, is384) == 0 ? PS_SUCCESS : PS_FAILURE;
}

// size selects SHA-224 or SHA-256 output. The free clears the context, so the hash must be out
// before it, and another message needs a new Init.
void Sha256Finish(psSha256_t *ctx, unsigned char *hash, size_t size) {
  ShaFinal<uint32_t, 64>(ctx->c.total, ctx->c.state, ctx->c.buffer, hash, size,
                         qv::sha::Sha256Blocks);
  mbedtls_sha256_free(&ctx->c);
}

void Sha512Finish(psSha512_t *ctx, unsigned char *hash, size_t size) {
  ShaFinal<uint64_t, 128>(ctx->c.total, ctx->c.state, ctx->c.buffer, hash, size,
                          qv::sha::Sha512Blocks);
  mbedtls_sha512_free(&ctx->c);
}

}  // namespace

extern "C" int32_t psMd5Init(psMd5_t *ctx) {
  if (ctx == nullptr) return PS_ARG_FAIL;
  mbedtls_md5_init(&ctx->c);
  return mbedtls_md5_starts_ret(&ctx->c) == 0 ? PS_SUCCESS : PS_FAILURE;
}
// With len 0 neither pointer is touched, so buf may be null then.
extern "C" void psMd5Update(psMd5_t *ctx, const unsigned char *buf, uint32_t len) {
  if (len != 0) mbedtls_md5_update_ret(&ctx->c, buf, len);
}
// Finish comes first because the free clears the state it reads.
extern "C" void psMd5Final(psMd5_t *ctx, unsigned char hash[MD5_HASH_SIZE]) {
  mbedtls_md5_finish_ret(&ctx->c, hash);
  mbedtls_md5_free(&ctx->c);
}

extern "C" int32_t psSha1Init(psSha1_t *ctx) {
  if (ctx == nullptr) return PS_ARG_FAIL;
  mbedtls_sha1_init(&ctx->c);
  return mbedtls_sha1_starts_ret(&ctx->c) == 0 ? PS_SUCCESS : PS_FAILURE;
}
extern "C" void psSha1Update(psSha1_t *ctx, const unsigned char *buf, uint32_t len) {
  if (len != 0) Sha1Update(&ctx->c, buf, len);
}
// SHA1_HASH_SIZE covers all five state words, so nothing is cut off here.
extern "C" void psSha1Final(psSha1_t *ctx, unsigned char hash[SHA1_HASH_SIZE]) {
  ShaFinal<uint32_t, 64>(ctx->c.total, ctx->c.state, ctx->c.buffer, hash, SHA1_HASH_SIZE,
                         qv::sha::Sha1Blocks);
  mbedtls_sha1_free(&ctx->c);
}

// The SHA-224 calls run on the SHA-256 helpers; only this flag and the length given to
// Sha256Finish differ, so Init and Final must come from the same pair.
extern "C" int32_t psSha224Init(psSha224_t *ctx) { return Sha256Start(ctx, 1); }
extern "C" void psSha224Update(psSha224_t *ctx, const unsigned char *buf, uint32_t len) {
  if (len != 0) Sha256Update(&ctx->c, buf, len);
}
extern "C" void psSha224Final(psSha224_t *ctx, unsigned char hash[SHA224_HASH_SIZE]) {
  Sha256Finish(ctx, hash, SHA224_HASH_SIZE);
}

extern "C" int32_t psSha256Init(psSha256_t *ctx) { return Sha256Start(ctx, 0); }
extern "C" void psSha256Update(psSha256_t *ctx, const unsigned char *buf, uint32_t len) {
  if (len != 0) Sha256Update(&ctx->c, buf, len);
}
extern "C" void psSha256Final(psSha256_t *ctx, unsigned char hash[SHA256_HASH_SIZE]) {
  Sha256Finish(ctx, hash, SHA256_HASH_SIZE);
}

// SHA-384 is built the same way on the SHA-512 helpers, with the flag set here and the shorter
// output in its Final.
extern "C" int32_t psSha384Init(psSha384_t *ctx) { return Sha512Start(ctx, 1); }
extern "C" void psSha384Update(psSha384_t *ctx, const unsigned char *buf, uint32_t len) {
  if (len != 0) Sha512Update(&ctx->c, buf, len);
}
extern "C" void psSha384Final(psSha384_t *ctx, unsigned char hash[SHA384_HASH_SIZE]) {
  Sha512Finish(ctx, hash, SHA384_HASH_SIZE);
}

extern "C" int32_t psSha512Init(psSha512_t *ctx) { return Sha512Start(ctx, 0); }
extern "C" void psSha512Update(psSha512_t *ctx, const unsigned char *buf, uint32_t len) {
  if (len != 0) Sha512Update(&ctx->c, buf, len);
}
extern "C" void psSha512Final(psSha512_t *ctx, unsigned char hash[SHA512_HASH_SIZE]) {
  Sha512Finish(ctx, hash, SHA512_HASH_SIZE);
}
