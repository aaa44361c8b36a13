// AES through x86-64's AES-NI (AESENC, AESDEC, AESIMC); only these
// functions are compiled for the instructions, and they run only after
// HaveAesInstructions (aes_hw.cc) said yes.
#include "crypto/symmetric/aes_hw.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "crypto/byte_order.h"

namespace qv::aes {

namespace {

#define QV_AES_TARGET __attribute__((target("aes,sse4.1")))

QV_AES_TARGET inline __m128i RoundKey(const psAesKey_t *key, int r) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(key->eK + 4 * r));
}

QV_AES_TARGET inline __m128i Encrypt(const psAesKey_t *key, __m128i x) {
  x = _mm_xor_si128(x, RoundKey(key, 0));
  for (int r = 1; r < key->Nr; ++r) x = _mm_aesenc_si128(x, RoundKey(key, r));
  return _mm_aesenclast_si128(x, RoundKey(key, key->Nr));
}

}  // namespace

QV_AES_TARGET void HwEncryptBlock(const psAesKey_t *key, const uint8_t in[16], uint8_t out[16]) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), Encrypt(key, x));
}

// dK is the equivalent inverse cipher's schedule (middle round keys through
// InvMixColumns, in decryption order), the form AESDEC takes.
QV_AES_TARGET void HwDecryptBlock(const psAesKey_t *key, const uint8_t in[16], uint8_t out[16]) {
  const auto *dk = reinterpret_cast<const __m128i *>(key->dK);
  __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)),
                            _mm_loadu_si128(dk));
  for (int r = 1; r < key->Nr; ++r) x = _mm_aesdec_si128(x, _mm_loadu_si128(dk + r));
  x = _mm_aesdeclast_si128(x, _mm_loadu_si128(dk + key->Nr));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), x);
}

namespace {

// The counter block in memory order: big-endian high word, then low.
QV_AES_TARGET inline __m128i CounterBlock(uint64_t hi, uint64_t lo) {
  return _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(lo)),
                        static_cast<long long>(__builtin_bswap64(hi)));
}

// kLanes counter blocks through all rounds side by side, so the AES units
// work on independent blocks instead of waiting on one block's rounds. The
// lane count is a constant so the lanes stay in registers.
template <size_t kLanes>
QV_AES_TARGET inline __m128i CtrLanes(const __m128i *rk, int nr, uint64_t &hi, uint64_t &lo,
                                      const uint8_t *in, uint8_t *out) {
  __m128i ks[kLanes];
  for (size_t l = 0; l < kLanes; ++l) {
    ks[l] = _mm_xor_si128(CounterBlock(hi, lo), rk[0]);
    if (++lo == 0) ++hi;
  }
  for (int r = 1; r < nr; ++r) {
    for (size_t l = 0; l < kLanes; ++l) ks[l] = _mm_aesenc_si128(ks[l], rk[r]);
  }
  for (size_t l = 0; l < kLanes; ++l) {
    ks[l] = _mm_aesenclast_si128(ks[l], rk[nr]);
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * l));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * l), _mm_xor_si128(p, ks[l]));
  }
  return ks[kLanes - 1];
}

}  // namespace

QV_AES_TARGET void HwCtrXorBlocks(const psAesKey_t *key, uint8_t counter[16], const uint8_t *in,
                                  uint8_t *out, size_t blocks, uint8_t last_keystream[16]) {
  if (blocks == 0) return;
  uint64_t hi = LoadBe64(counter), lo = LoadBe64(counter + 8);
  const int nr = key->Nr;
  __m128i rk[15];
  for (int r = 0; r <= nr; ++r) rk[r] = RoundKey(key, r);
  __m128i last = _mm_setzero_si128();
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
    last = CtrLanes<8>(rk, nr, hi, lo, in, out);
  }
  if (blocks >= 4) {
    last = CtrLanes<4>(rk, nr, hi, lo, in, out);
    blocks -= 4, in += 64, out += 64;
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) last = CtrLanes<1>(rk, nr, hi, lo, in, out);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(last_keystream), last);
  StoreBe64(counter, hi);
  StoreBe64(counter + 8, lo);
  // The round keys were copied to the stack.
  for (auto &k : rk) k = _mm_setzero_si128();
  asm volatile("" : : "m"(rk) : "memory");
}

// The equivalent inverse cipher's schedule: the last round key first, the
// middle ones through InvMixColumns in reverse order, the first one last.
QV_AES_TARGET void HwInvertSchedule(uint32_t *dk, const uint32_t *enc, int nr) {
  const auto *e = reinterpret_cast<const __m128i *>(enc);
  auto *d = reinterpret_cast<__m128i *>(dk);
  _mm_storeu_si128(d, _mm_loadu_si128(e + nr));
  for (int r = 1; r < nr; ++r) {
    _mm_storeu_si128(d + r, _mm_aesimc_si128(_mm_loadu_si128(e + nr - r)));
  }
  _mm_storeu_si128(d + nr, _mm_loadu_si128(e));
}

namespace {

// kLanes ciphertext blocks through the decryption rounds side by side; each
// plaintext is its block's output XOR the ciphertext before it (prev for
// the first). All lanes are loaded before any is stored, so out may be in.
// Returns the last ciphertext block, the next IV.
template <size_t kLanes>
QV_AES_TARGET inline __m128i CbcDecryptLanes(const __m128i *dk, int nr, __m128i prev,
                                             const uint8_t *in, uint8_t *out) {
  __m128i c[kLanes], x[kLanes];
  for (size_t l = 0; l < kLanes; ++l) {
    c[l] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * l));
    x[l] = _mm_xor_si128(c[l], dk[0]);
  }
  for (int r = 1; r < nr; ++r) {
    for (size_t l = 0; l < kLanes; ++l) x[l] = _mm_aesdec_si128(x[l], dk[r]);
  }
  for (size_t l = 0; l < kLanes; ++l) {
    x[l] = _mm_aesdeclast_si128(x[l], dk[nr]);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * l),
                     _mm_xor_si128(x[l], l == 0 ? prev : c[l - 1]));
  }
  return c[kLanes - 1];
}

}  // namespace

QV_AES_TARGET void HwCbcDecryptBlocks(const psAesKey_t *key, uint8_t iv[16], const uint8_t *in,
                                      uint8_t *out, size_t blocks) {
  if (blocks == 0) return;
  const int nr = key->Nr;
  const auto *schedule = reinterpret_cast<const __m128i *>(key->dK);
  __m128i dk[15];
  for (int r = 0; r <= nr; ++r) dk[r] = _mm_loadu_si128(schedule + r);
  __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(iv));
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
    prev = CbcDecryptLanes<8>(dk, nr, prev, in, out);
  }
  if (blocks >= 4) {
    prev = CbcDecryptLanes<4>(dk, nr, prev, in, out);
    blocks -= 4, in += 64, out += 64;
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) prev = CbcDecryptLanes<1>(dk, nr, prev, in, out);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(iv), prev);
  // The round keys were copied to the stack.
  for (auto &k : dk) k = _mm_setzero_si128();
  asm volatile("" : : "m"(dk) : "memory");
}

}  // namespace qv::aes

#endif
