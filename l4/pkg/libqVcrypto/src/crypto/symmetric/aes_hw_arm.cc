// AES through the ARMv8 crypto extension in AArch32 (AESE, AESD, AESMC,
// AESIMC). Only these functions are compiled for the extension; the rest of
// the library keeps the tree's baseline (ARMv7 without NEON), and these run
// only after HaveAesInstructions (aes_hw.cc) found the extension.
//
// AESE adds the round key first and then does SubBytes and ShiftRows
// (x86's AESENC adds it last, after MixColumns), so a round here is
// AESMC(AESE(x, rk[r])) for r = 0 .. Nr-2, then AESE(x, rk[Nr-1]) and a plain
// XOR with rk[Nr]. Decryption likewise: AESIMC(AESD(x, dk[r])) over the
// equivalent inverse cipher's schedule (dK), the form x86's AESDEC takes too.
#include "crypto/symmetric/aes_hw.h"

#if defined(__arm__)

#include <arm_neon.h>

#include "crypto/byte_order.h"

namespace qv::aes {

namespace {

#define QV_AES_TARGET __attribute__((target("arch=armv8-a+crypto,fpu=crypto-neon-fp-armv8")))

// Round key r of a schedule (16 bytes per round, in the order they are used).
QV_AES_TARGET inline uint8x16_t RoundKey(const uint32_t *schedule, int r) {
  return vld1q_u8(reinterpret_cast<const uint8_t *>(schedule + 4 * r));
}

QV_AES_TARGET inline void LoadSchedule(uint8x16_t rk[15], const uint32_t *schedule, int nr) {
  for (int r = 0; r <= nr; ++r) rk[r] = RoundKey(schedule, r);
}

// The round keys were copied to the stack.
QV_AES_TARGET inline void WipeSchedule(uint8x16_t rk[15]) {
  for (int r = 0; r < 15; ++r) rk[r] = vdupq_n_u8(0);
  asm volatile("" : : "r"(rk) : "memory");
}

QV_AES_TARGET inline uint8x16_t Encrypt(const uint32_t *ek, int nr, uint8x16_t x) {
  for (int r = 0; r < nr - 1; ++r) x = vaesmcq_u8(vaeseq_u8(x, RoundKey(ek, r)));
  return veorq_u8(vaeseq_u8(x, RoundKey(ek, nr - 1)), RoundKey(ek, nr));
}

QV_AES_TARGET inline uint8x16_t Decrypt(const uint32_t *dk, int nr, uint8x16_t x) {
  for (int r = 0; r < nr - 1; ++r) x = vaesimcq_u8(vaesdq_u8(x, RoundKey(dk, r)));
  return veorq_u8(vaesdq_u8(x, RoundKey(dk, nr - 1)), RoundKey(dk, nr));
}

}  // namespace

QV_AES_TARGET void HwEncryptBlock(const psAesKey_t *key, const uint8_t in[16], uint8_t out[16]) {
  vst1q_u8(out, Encrypt(key->eK, key->Nr, vld1q_u8(in)));
}

QV_AES_TARGET void HwDecryptBlock(const psAesKey_t *key, const uint8_t in[16], uint8_t out[16]) {
  vst1q_u8(out, Decrypt(key->dK, key->Nr, vld1q_u8(in)));
}

namespace {

// The counter block in memory order: big-endian high half, then low.
QV_AES_TARGET inline uint8x16_t CounterBlock(uint64_t hi, uint64_t lo) {
  return vcombine_u8(vcreate_u8(__builtin_bswap64(hi)), vcreate_u8(__builtin_bswap64(lo)));
}

// kLanes counter blocks through all rounds side by side, so the AES unit
// works on independent blocks instead of waiting on one block's rounds. The
// lane count is a constant so the lanes stay in registers.
template <size_t kLanes>
QV_AES_TARGET inline uint8x16_t CtrLanes(const uint8x16_t *rk, int nr, uint64_t &hi, uint64_t &lo,
                                         const uint8_t *in, uint8_t *out) {
  uint8x16_t ks[kLanes];
  for (size_t l = 0; l < kLanes; ++l) {
    ks[l] = CounterBlock(hi, lo);
    if (++lo == 0) ++hi;
  }
  for (int r = 0; r < nr - 1; ++r) {
    for (size_t l = 0; l < kLanes; ++l) ks[l] = vaesmcq_u8(vaeseq_u8(ks[l], rk[r]));
  }
  for (size_t l = 0; l < kLanes; ++l) {
    ks[l] = veorq_u8(vaeseq_u8(ks[l], rk[nr - 1]), rk[nr]);
    vst1q_u8(out + 16 * l, veorq_u8(vld1q_u8(in + 16 * l), ks[l]));
  }
  return ks[kLanes - 1];
}

}  // namespace

QV_AES_TARGET void HwCtrXorBlocks(const psAesKey_t *key, uint8_t counter[16], const uint8_t *in,
                                  uint8_t *out, size_t blocks, uint8_t last_keystream[16]) {
  if (blocks == 0) return;
  uint64_t hi = LoadBe64(counter), lo = LoadBe64(counter + 8);
  const int nr = key->Nr;
  uint8x16_t rk[15];
  LoadSchedule(rk, key->eK, nr);
  uint8x16_t last = vdupq_n_u8(0);
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
    last = CtrLanes<8>(rk, nr, hi, lo, in, out);
  }
  if (blocks >= 4) {
    last = CtrLanes<4>(rk, nr, hi, lo, in, out);
    blocks -= 4, in += 64, out += 64;
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) last = CtrLanes<1>(rk, nr, hi, lo, in, out);
  vst1q_u8(last_keystream, last);
  StoreBe64(counter, hi);
  StoreBe64(counter + 8, lo);
  WipeSchedule(rk);
}

// The equivalent inverse cipher's schedule: the last round key first, the
// middle ones through InvMixColumns in reverse order, the first one last.
QV_AES_TARGET void HwInvertSchedule(uint32_t *dk, const uint32_t *enc, int nr) {
  auto *d = reinterpret_cast<uint8_t *>(dk);
  vst1q_u8(d, RoundKey(enc, nr));
  for (int r = 1; r < nr; ++r) vst1q_u8(d + 16 * r, vaesimcq_u8(RoundKey(enc, nr - r)));
  vst1q_u8(d + 16 * nr, RoundKey(enc, 0));
}

namespace {

// kLanes ciphertext blocks through the decryption rounds side by side; each
// plaintext is its block's output XOR the ciphertext before it (prev for
// the first). All lanes are loaded before any is stored, so out may be in.
// Returns the last ciphertext block, the next IV.
template <size_t kLanes>
QV_AES_TARGET inline uint8x16_t CbcDecryptLanes(const uint8x16_t *dk, int nr, uint8x16_t prev,
                                                const uint8_t *in, uint8_t *out) {
  uint8x16_t c[kLanes], x[kLanes];
  for (size_t l = 0; l < kLanes; ++l) x[l] = c[l] = vld1q_u8(in + 16 * l);
  for (int r = 0; r < nr - 1; ++r) {
    for (size_t l = 0; l < kLanes; ++l) x[l] = vaesimcq_u8(vaesdq_u8(x[l], dk[r]));
  }
  for (size_t l = 0; l < kLanes; ++l) {
    x[l] = veorq_u8(vaesdq_u8(x[l], dk[nr - 1]), dk[nr]);
    vst1q_u8(out + 16 * l, veorq_u8(x[l], l == 0 ? prev : c[l - 1]));
  }
  return c[kLanes - 1];
}

}  // namespace

QV_AES_TARGET void HwCbcDecryptBlocks(const psAesKey_t *key, uint8_t iv[16], const uint8_t *in,
                                      uint8_t *out, size_t blocks) {
  if (blocks == 0) return;
  const int nr = key->Nr;
  uint8x16_t dk[15];
  LoadSchedule(dk, key->dK, nr);
  uint8x16_t prev = vld1q_u8(iv);
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
    prev = CbcDecryptLanes<8>(dk, nr, prev, in, out);
  }
  if (blocks >= 4) {
    prev = CbcDecryptLanes<4>(dk, nr, prev, in, out);
    blocks -= 4, in += 64, out += 64;
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) prev = CbcDecryptLanes<1>(dk, nr, prev, in, out);
  vst1q_u8(iv, prev);
  WipeSchedule(dk);
}

}  // namespace qv::aes

#endif
