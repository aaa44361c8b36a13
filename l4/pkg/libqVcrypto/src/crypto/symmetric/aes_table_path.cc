#include "crypto/symmetric/aes_table_path.h"

#include <string.h>

#include "crypto/symmetric/aes_core.h"
#include "crypto/symmetric/aes_tables.h"

namespace qv::aes {

namespace {

// Blocks whose rounds run side by side in the many-block functions: two
// keep both blocks' state in registers and give the CPU two independent
// chains of lookups per round.
constexpr int kSideBySide = 2;

inline uint32_t LoadLe(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void StoreLe(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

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

// kN blocks from in to out (whole blocks, 16 * kN bytes). kNr 0 stands for
// a round count other than AES's three (a schedule no key set-up gives):
// the core's own code then runs it, as it always did.
template <class Dir, int kNr, int kN>
inline void CryptBlocks(const uint32_t *rk, int nr, const uint8_t *in, uint8_t *out) {
  if constexpr (kNr == 0) {
    for (int b = 0; b < kN; ++b) Dir::Generic(rk, nr, in + 16 * b, out + 16 * b);
  } else {
    State<kN> s;
    for (int b = 0; b < kN; ++b) {
      for (int i = 0; i < 4; ++i) s[b][i] = LoadLe(in + 16 * b + 4 * i);
    }
    Rounds<Dir, kNr, kN>(rk, s);
    for (int b = 0; b < kN; ++b) {
      for (int i = 0; i < 4; ++i) StoreLe(out + 16 * b + 4 * i, s[b][i]);
    }
  }
}

void Increment(uint8_t counter[16]) {
  for (int i = 15; i >= 0; --i) {
    if (++counter[i] != 0) break;
  }
}

// kN counter blocks: ks gets their keystream, out = in XOR ks.
template <int kNr, int kN>
inline void CtrGroup(const uint32_t *rk, int nr, uint8_t counter[16], const uint8_t *in,
                     uint8_t *out, uint8_t ks[16 * kN]) {
  uint8_t blocks[16 * kN];
  for (int b = 0; b < kN; ++b) {
    memcpy(blocks + 16 * b, counter, 16);
    Increment(counter);
  }
  CryptBlocks<Forward, kNr, kN>(rk, nr, blocks, ks);
  for (int i = 0; i < 16 * kN; i += 4) StoreLe(out + i, LoadLe(in + i) ^ LoadLe(ks + i));
}

template <int kNr>
void CtrRun(const uint32_t *rk, int nr, uint8_t counter[16], const uint8_t *in, uint8_t *out,
            size_t blocks, uint8_t last_keystream[16]) {
  uint8_t ks[16 * kSideBySide];
  const uint8_t *last = nullptr;
  for (; blocks >= kSideBySide; blocks -= kSideBySide) {
    CtrGroup<kNr, kSideBySide>(rk, nr, counter, in, out, ks);
    in += 16 * kSideBySide;
    out += 16 * kSideBySide;
    last = ks + 16 * (kSideBySide - 1);
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    CtrGroup<kNr, 1>(rk, nr, counter, in, out, ks);
    last = ks;
  }
  if (last != nullptr) memcpy(last_keystream, last, 16);
}

// kN ciphertext blocks: out = D(in) XOR the block before each; iv, the
// block before the first, becomes the last one. Every block is read before
// any is written, so out may be in.
template <int kNr, int kN>
inline void CbcGroup(const uint32_t *rk, int nr, uint8_t iv[16], const uint8_t *in,
                     uint8_t *out) {
  uint8_t cipher[16 * kN], plain[16 * kN];
  memcpy(cipher, in, sizeof cipher);
  CryptBlocks<Inverse, kNr, kN>(rk, nr, cipher, plain);
  for (int i = 0; i < 16; i += 4) StoreLe(out + i, LoadLe(plain + i) ^ LoadLe(iv + i));
  for (int i = 16; i < 16 * kN; i += 4) {
    StoreLe(out + i, LoadLe(plain + i) ^ LoadLe(cipher + i - 16));
  }
  memcpy(iv, cipher + 16 * (kN - 1), 16);
}

template <int kNr>
void CbcRun(const uint32_t *rk, int nr, uint8_t iv[16], const uint8_t *in, uint8_t *out,
            size_t blocks) {
  for (; blocks >= kSideBySide; blocks -= kSideBySide) {
    CbcGroup<kNr, kSideBySide>(rk, nr, iv, in, out);
    in += 16 * kSideBySide;
    out += 16 * kSideBySide;
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) CbcGroup<kNr, 1>(rk, nr, iv, in, out);
}

}  // namespace

void TableEncryptBlock(const uint32_t *rk, int nr, const uint8_t in[16], uint8_t out[16]) {
  switch (nr) {
    case 10: return CryptBlocks<Forward, 10, 1>(rk, nr, in, out);
    case 12: return CryptBlocks<Forward, 12, 1>(rk, nr, in, out);
    case 14: return CryptBlocks<Forward, 14, 1>(rk, nr, in, out);
    default: return CryptBlocks<Forward, 0, 1>(rk, nr, in, out);
  }
}

void TableDecryptBlock(const uint32_t *rk, int nr, const uint8_t in[16], uint8_t out[16]) {
  switch (nr) {
    case 10: return CryptBlocks<Inverse, 10, 1>(rk, nr, in, out);
    case 12: return CryptBlocks<Inverse, 12, 1>(rk, nr, in, out);
    case 14: return CryptBlocks<Inverse, 14, 1>(rk, nr, in, out);
    default: return CryptBlocks<Inverse, 0, 1>(rk, nr, in, out);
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
