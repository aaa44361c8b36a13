#include "crypto/symmetric/aes_table_path.h"

#include <string.h>

#include "crypto/symmetric/aes_core.h"
#include "crypto/symmetric/aes_tables.h"
#include "crypto/byte_order.h"

namespace qv::aes {

namespace {

// Blocks whose rounds run side by side in the many-block functions. On
// x86-64 two blocks' state fits the registers and gives the CPU two
// independent chains of lookups per round; 32-bit ARM has too few
// registers for two (the second block's words would go to the stack).
#if defined(__arm__)
constexpr int kSideBySide = 1;
#else
constexpr int kSideBySide = 2;
#endif

// Entry x of round table n. ARM rotates the second operand of an XOR at no
// cost, so there tables 1 to 3 are read as table 0 rotated: one base
// register and a quarter of the cache lines. Elsewhere each table is read
// as it is and the lookup folds into the XOR.
inline uint32_t T(const uint32_t (*t)[256], int n, uint32_t x) {
#if defined(__arm__)
  return n == 0 ? t[0][x] : (t[0][x] << (8 * n) | t[0][x] >> (32 - 8 * n));
#else
  return t[n][x];
#endif
}

// The two directions: round tables, S-box, and which state words feed an
// output word (forward i, i+1, i+2, i+3; inverse i, i-1, i-2, i-3).
struct Forward {
  static constexpr int kStep = 1;
  static const uint32_t (*Tables())[256] { return qv_aes_FT; }
  static const uint8_t *Sbox() { return qv_aes_FSb; }
  static void Generic(const uint32_t *rk, int nr, const uint8_t *in, uint8_t *out) {
    EncryptBlock(rk, nr, kZeroMask, in, out);
  }
};

struct Inverse {
  static constexpr int kStep = 3;
  static const uint32_t (*Tables())[256] { return qv_aes_RT; }
  static const uint8_t *Sbox() { return qv_aes_RSb; }
  static void Generic(const uint32_t *rk, int nr, const uint8_t *in, uint8_t *out) {
    DecryptBlock(rk, nr, kZeroMask, in, out);
  }
};

// The state of kN blocks, s[b][i] being word i of block b.
template <int kN>
using State = uint32_t[kN][4];

template <class Dir, int kN>
inline void Round(const uint32_t (*t)[256], const uint32_t *rk, State<kN> &s) {
  constexpr int k = Dir::kStep;
  State<kN> y;
  for (int b = 0; b < kN; ++b) {
    for (int i = 0; i < 4; ++i) {
      y[b][i] = rk[i] ^ T(t, 0, s[b][i] & 0xFF) ^ T(t, 1, (s[b][(i + k) & 3] >> 8) & 0xFF) ^
                T(t, 2, (s[b][(i + 2 * k) & 3] >> 16) & 0xFF) ^ T(t, 3, s[b][(i + 3 * k) & 3] >> 24);
    }
  }
  memcpy(s, y, sizeof y);
}

template <class Dir, int kN>
inline void LastRound(const uint32_t *rk, State<kN> &s) {
  constexpr int k = Dir::kStep;
  const uint8_t *sb = Dir::Sbox();
  State<kN> y;
  for (int b = 0; b < kN; ++b) {
    for (int i = 0; i < 4; ++i) {
      y[b][i] = rk[i] ^ uint32_t(sb[s[b][i] & 0xFF]) ^
                uint32_t(sb[(s[b][(i + k) & 3] >> 8) & 0xFF]) << 8 ^
                uint32_t(sb[(s[b][(i + 2 * k) & 3] >> 16) & 0xFF]) << 16 ^
                uint32_t(sb[s[b][(i + 3 * k) & 3] >> 24]) << 24;
    }
  }
  memcpy(s, y, sizeof y);
}

// Ciphers kN loaded blocks with kNr rounds, the loop unrolled.
template <class Dir, int kNr, int kN>
inline void Rounds(const uint32_t *rk, State<kN> &s) {
  for (int b = 0; b < kN; ++b) {
    for (int i = 0; i < 4; ++i) s[b][i] ^= rk[i];
  }
  const uint32_t(*t)[256] = Dir::Tables();
#pragma GCC unroll 16
  for (int r = 1; r < kNr; ++r) Round<Dir, kN>(t, rk + 4 * r, s);
  LastRound<Dir, kN>(rk + 4 * kNr, s);
}

// Ciphers the kN blocks in s. kNr 0 stands for a round count other than
// AES's three (a schedule no key set-up gives): the core's own code then
// runs it, as it always did.
template <class Dir, int kNr, int kN>
inline void CryptState(const uint32_t *rk, int nr, State<kN> &s) {
  if constexpr (kNr == 0) {
    for (int b = 0; b < kN; ++b) {
      uint8_t block[16];
      for (int i = 0; i < 4; ++i) StoreLe(block + 4 * i, s[b][i]);
      Dir::Generic(rk, nr, block, block);
      for (int i = 0; i < 4; ++i) s[b][i] = LoadLe(block + 4 * i);
    }
  } else {
    Rounds<Dir, kNr, kN>(rk, s);
  }
}

template <class Dir, int kNr>
void CryptBlock(const uint32_t *rk, int nr, const uint8_t *in, uint8_t *out) {
  State<1> s;
  for (int i = 0; i < 4; ++i) s[0][i] = LoadLe(in + 4 * i);
  CryptState<Dir, kNr, 1>(rk, nr, s);
  for (int i = 0; i < 4; ++i) StoreLe(out + 4 * i, s[0][i]);
}

// The 128-bit big-endian counter held in registers: c[0] its most
// significant 32 bits.
struct Counter {
  uint32_t c[4];

  explicit Counter(const uint8_t bytes[16]) {
    for (int i = 0; i < 4; ++i) c[i] = LoadBe(bytes + 4 * i);
  }
  void Store(uint8_t bytes[16]) const {
    for (int i = 0; i < 4; ++i) StoreBe(bytes + 4 * i, c[i]);
  }
  // The counter block as the state words the rounds take.
  void ToState(uint32_t w[4]) const {
    for (int i = 0; i < 4; ++i) w[i] = __builtin_bswap32(c[i]);
  }
  void Increment() {
    for (int i = 3; i >= 0; --i) {
      if (++c[i] != 0) break;
    }
  }
};

// kN counter blocks: out = in XOR their keystream, left in s.
template <int kNr, int kN>
inline void CtrGroup(const uint32_t *rk, int nr, Counter &counter, const uint8_t *in,
                     uint8_t *out, State<kN> &s) {
  for (int b = 0; b < kN; ++b) {
    counter.ToState(s[b]);
    counter.Increment();
  }
  CryptState<Forward, kNr, kN>(rk, nr, s);
  for (int b = 0; b < kN; ++b) {
    for (int i = 0; i < 4; ++i) {
      StoreLe(out + 16 * b + 4 * i, LoadLe(in + 16 * b + 4 * i) ^ s[b][i]);
    }
  }
}

template <int kNr>
void CtrRun(const uint32_t *rk, int nr, uint8_t counter_bytes[16], const uint8_t *in,
            uint8_t *out, size_t blocks, uint8_t last_keystream[16]) {
  if (blocks == 0) return;
  Counter counter(counter_bytes);
  State<kSideBySide> s = {};
  const uint32_t *last = nullptr;
  for (; blocks >= kSideBySide; blocks -= kSideBySide) {
    CtrGroup<kNr, kSideBySide>(rk, nr, counter, in, out, s);
    in += 16 * kSideBySide;
    out += 16 * kSideBySide;
    last = s[kSideBySide - 1];
  }
  State<1> one = {};
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    CtrGroup<kNr, 1>(rk, nr, counter, in, out, one);
    last = one[0];
  }
  for (int i = 0; i < 4; ++i) StoreLe(last_keystream + 4 * i, last[i]);
  counter.Store(counter_bytes);
}

// kN ciphertext blocks: out = D(in) XOR the block before each; prev, the
// block before the first, becomes the last one. Every block is read before
// any is written, so out may be in.
template <int kNr, int kN>
inline void CbcGroup(const uint32_t *rk, int nr, uint32_t prev[4], const uint8_t *in,
                     uint8_t *out) {
  State<kN> c, s;
  for (int b = 0; b < kN; ++b) {
    for (int i = 0; i < 4; ++i) s[b][i] = c[b][i] = LoadLe(in + 16 * b + 4 * i);
  }
  CryptState<Inverse, kNr, kN>(rk, nr, s);
  for (int b = 0; b < kN; ++b) {
    const uint32_t *before = b == 0 ? prev : c[b - 1];
    for (int i = 0; i < 4; ++i) StoreLe(out + 16 * b + 4 * i, s[b][i] ^ before[i]);
  }
  memcpy(prev, c[kN - 1], 16);
}

template <int kNr>
void CbcRun(const uint32_t *rk, int nr, uint8_t iv[16], const uint8_t *in, uint8_t *out,
            size_t blocks) {
  uint32_t prev[4];
  for (int i = 0; i < 4; ++i) prev[i] = LoadLe(iv + 4 * i);
  for (; blocks >= kSideBySide; blocks -= kSideBySide) {
    CbcGroup<kNr, kSideBySide>(rk, nr, prev, in, out);
    in += 16 * kSideBySide;
    out += 16 * kSideBySide;
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) CbcGroup<kNr, 1>(rk, nr, prev, in, out);
  for (int i = 0; i < 4; ++i) StoreLe(iv + 4 * i, prev[i]);
}

}  // namespace

void TableEncryptBlock(const uint32_t *rk, int nr, const uint8_t in[16], uint8_t out[16]) {
  switch (nr) {
    case 10: return CryptBlock<Forward, 10>(rk, nr, in, out);
    case 12: return CryptBlock<Forward, 12>(rk, nr, in, out);
    case 14: return CryptBlock<Forward, 14>(rk, nr, in, out);
    default: return CryptBlock<Forward, 0>(rk, nr, in, out);
  }
}

void TableDecryptBlock(const uint32_t *rk, int nr, const uint8_t in[16], uint8_t out[16]) {
  switch (nr) {
    case 10: return CryptBlock<Inverse, 10>(rk, nr, in, out);
    case 12: return CryptBlock<Inverse, 12>(rk, nr, in, out);
    case 14: return CryptBlock<Inverse, 14>(rk, nr, in, out);
    default: return CryptBlock<Inverse, 0>(rk, nr, in, out);
  }
}

void TableCtrXorBlocks(const uint32_t *rk, int nr, uint8_t counter[16], const uint8_t *in,
                       uint8_t *out, size_t blocks, uint8_t last_keystream[16]) {
  switch (nr) {
    case 10: return CtrRun<10>(rk, nr, counter, in, out, blocks, last_keystream);
    case 12: return CtrRun<12>(rk, nr, counter, in, out, blocks, last_keystream);
    case 14: return CtrRun<14>(rk, nr, counter, in, out, blocks, last_keystream);
    default: return CtrRun<0>(rk, nr, counter, in, out, blocks, last_keystream);
  }
}

void TableCbcDecryptBlocks(const uint32_t *rk, int nr, uint8_t iv[16], const uint8_t *in,
                           uint8_t *out, size_t blocks) {
  switch (nr) {
    case 10: return CbcRun<10>(rk, nr, iv, in, out, blocks);
    case 12: return CbcRun<12>(rk, nr, iv, in, out, blocks);
    case 14: return CbcRun<14>(rk, nr, iv, in, out, blocks);
    default: return CbcRun<0>(rk, nr, iv, in, out, blocks);
  }
}

}  // namespace qv::aes
