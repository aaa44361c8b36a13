#include "crypto/symmetric/aes_core.h"

#include <string.h>

#include "crypto/symmetric/aes_tables.h"
#include "core/secure_wipe.h"

namespace qv::aes {

const uint8_t kZeroMask[kMaskBytes] = {};

namespace {

inline uint32_t LoadLe(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void StoreLe(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

inline uint32_t B(uint32_t w, int n) { return (w >> (8 * n)) & 0xFF; }

// S(y) and S^-1(y) through mask byte m; exact for every m.
inline uint32_t Fs(uint32_t y, uint8_t m) { return qv_aes_FSb[y ^ m] ^ FSbm[y * 256 + m]; }
inline uint32_t Rs(uint32_t y, uint8_t m) { return qv_aes_RSb[y ^ m] ^ RSbm[y * 256 + m]; }

// SubWord(RotWord(w)) with every byte through mask byte m.
inline uint32_t SubRot(uint32_t w, uint8_t m) {
  return Fs(B(w, 1), m) ^ Fs(B(w, 2), m) << 8 ^ Fs(B(w, 3), m) << 16 ^ Fs(B(w, 0), m) << 24;
}

inline uint32_t Sub(uint32_t w, uint8_t m) {
  return Fs(B(w, 0), m) ^ Fs(B(w, 1), m) << 8 ^ Fs(B(w, 2), m) << 16 ^ Fs(B(w, 3), m) << 24;
}

}  // namespace

int RoundsForKeyBits(unsigned keybits) {
  switch (keybits) {
    case 128: return 10;
    case 192: return 12;
    case 256: return 14;
    default: return 0;
  }
}

int ExpandEncrypt(uint32_t *rk, const uint8_t *key, unsigned keybits, const uint8_t *mask) {
  const int nr = RoundsForKeyBits(keybits);
  if (nr == 0) return 0;
  const unsigned nk = keybits / 32;
  for (unsigned i = 0; i < nk; ++i) rk[i] = LoadLe(key + 4 * i);
  uint32_t *RK = rk;
  switch (nr) {
    case 10:
      for (int i = 0; i < 10; ++i, RK += 4) {
        RK[4] = RK[0] ^ qv_aes_RCON[i] ^ SubRot(RK[3], mask[4 + 4 * i]);
        RK[5] = RK[1] ^ RK[4];
        RK[6] = RK[2] ^ RK[5];
        RK[7] = RK[3] ^ RK[6];
      }
      break;
    case 12:
      for (int i = 0; i < 8; ++i, RK += 6) {
        RK[6] = RK[0] ^ qv_aes_RCON[i] ^ SubRot(RK[5], mask[4 + 4 * i]);
        RK[7] = RK[1] ^ RK[6];
        RK[8] = RK[2] ^ RK[7];
        RK[9] = RK[3] ^ RK[8];
        RK[10] = RK[4] ^ RK[9];
        RK[11] = RK[5] ^ RK[10];
      }
      break;
    default:
      for (int i = 0; i < 7; ++i, RK += 8) {
        RK[8] = RK[0] ^ qv_aes_RCON[i] ^ SubRot(RK[7], mask[4 + 8 * i]);
        RK[9] = RK[1] ^ RK[8];
        RK[10] = RK[2] ^ RK[9];
        RK[11] = RK[3] ^ RK[10];
        RK[12] = RK[4] ^ Sub(RK[11], mask[8 + 8 * i]);
        RK[13] = RK[5] ^ RK[12];
        RK[14] = RK[6] ^ RK[13];
        RK[15] = RK[7] ^ RK[14];
      }
      break;
  }
  return nr;
}

int ExpandDecrypt(uint32_t *rk, const uint8_t *key, unsigned keybits, const uint8_t *mask) {
  uint32_t enc[kScheduleWords];
  const int nr = ExpandEncrypt(enc, key, keybits, mask);
  if (nr == 0) return 0;
  const uint32_t *SK = enc + nr * 4;
  uint32_t *RK = rk;
  for (int j = 0; j < 4; ++j) *RK++ = *SK++;
  SK -= 8;
  for (int t = 0; t < nr - 1; ++t, SK -= 8) {
    for (int j = 0; j < 4; ++j, ++SK) {
      const uint8_t *m = mask + 1 + 16 * t + 4 * j;
      *RK++ = qv_aes_RT0[Fs(B(*SK, 0), m[0])] ^ qv_aes_RT1[Fs(B(*SK, 1), m[1])] ^
              qv_aes_RT2[Fs(B(*SK, 2), m[2])] ^ qv_aes_RT3[Fs(B(*SK, 3), m[3])];
    }
  }
  for (int j = 0; j < 4; ++j) *RK++ = *SK++;
  SecureWipe(enc, sizeof enc);
  return nr;
}

#define QV_FROUND(X0, X1, X2, X3, Y0, Y1, Y2, Y3)                                        \
  do {                                                                                 \
    X0 = *RK++ ^ qv_aes_FT0[B(Y0, 0)] ^ qv_aes_FT1[B(Y1, 1)] ^ qv_aes_FT2[B(Y2, 2)] ^  \
         qv_aes_FT3[B(Y3, 3)];                                                         \
    X1 = *RK++ ^ qv_aes_FT0[B(Y1, 0)] ^ qv_aes_FT1[B(Y2, 1)] ^ qv_aes_FT2[B(Y3, 2)] ^  \
         qv_aes_FT3[B(Y0, 3)];                                                         \
    X2 = *RK++ ^ qv_aes_FT0[B(Y2, 0)] ^ qv_aes_FT1[B(Y3, 1)] ^ qv_aes_FT2[B(Y0, 2)] ^  \
         qv_aes_FT3[B(Y1, 3)];                                                         \
    X3 = *RK++ ^ qv_aes_FT0[B(Y3, 0)] ^ qv_aes_FT1[B(Y0, 1)] ^ qv_aes_FT2[B(Y1, 2)] ^  \
         qv_aes_FT3[B(Y2, 3)];                                                         \
  } while (0)

#define QV_RROUND(X0, X1, X2, X3, Y0, Y1, Y2, Y3)                                        \
  do {                                                                                 \
    X0 = *RK++ ^ qv_aes_RT0[B(Y0, 0)] ^ qv_aes_RT1[B(Y3, 1)] ^ qv_aes_RT2[B(Y2, 2)] ^  \
         qv_aes_RT3[B(Y1, 3)];                                                         \
    X1 = *RK++ ^ qv_aes_RT0[B(Y1, 0)] ^ qv_aes_RT1[B(Y0, 1)] ^ qv_aes_RT2[B(Y3, 2)] ^  \
         qv_aes_RT3[B(Y2, 3)];                                                         \
    X2 = *RK++ ^ qv_aes_RT0[B(Y2, 0)] ^ qv_aes_RT1[B(Y1, 1)] ^ qv_aes_RT2[B(Y0, 2)] ^  \
         qv_aes_RT3[B(Y3, 3)];                                                         \
    X3 = *RK++ ^ qv_aes_RT0[B(Y3, 0)] ^ qv_aes_RT1[B(Y2, 1)] ^ qv_aes_RT2[B(Y1, 2)] ^  \
         qv_aes_RT3[B(Y0, 3)];                                                         \
  } while (0)

namespace {

// Last-round lookups: through the mask, or straight for the all-zero mask
// of the plain AES (the same value, one table read fewer).
template <bool kMasked>
inline uint32_t FsL(uint32_t y, uint8_t m) {
  return kMasked ? Fs(y, m) : qv_aes_FSb[y];
}
template <bool kMasked>
inline uint32_t RsL(uint32_t y, uint8_t m) {
  return kMasked ? Rs(y, m) : qv_aes_RSb[y];
}

template <bool kMasked>
void EncryptBlockT(const uint32_t *rk, int nr, const uint8_t *mask, const uint8_t in[16],
                   uint8_t out[16]) {
  const uint32_t *RK = rk;
  uint32_t X0 = LoadLe(in) ^ *RK++, X1 = LoadLe(in + 4) ^ *RK++;
  uint32_t X2 = LoadLe(in + 8) ^ *RK++, X3 = LoadLe(in + 12) ^ *RK++;
  uint32_t Y0, Y1, Y2, Y3;
  for (int i = (nr >> 1) - 1; i > 0; --i) {
    QV_FROUND(Y0, Y1, Y2, Y3, X0, X1, X2, X3);
    QV_FROUND(X0, X1, X2, X3, Y0, Y1, Y2, Y3);
  }
  QV_FROUND(Y0, Y1, Y2, Y3, X0, X1, X2, X3);
  const uint8_t m0 = mask[4], m1 = mask[8], m2 = mask[12], m3 = mask[16];
  X0 = *RK++ ^ FsL<kMasked>(B(Y0, 0), m0) ^ FsL<kMasked>(B(Y1, 1), m0) << 8 ^ FsL<kMasked>(B(Y2, 2), m0) << 16 ^
       FsL<kMasked>(B(Y3, 3), m0) << 24;
  X1 = *RK++ ^ FsL<kMasked>(B(Y1, 0), m1) ^ FsL<kMasked>(B(Y2, 1), m1) << 8 ^ FsL<kMasked>(B(Y3, 2), m1) << 16 ^
       FsL<kMasked>(B(Y0, 3), m1) << 24;
  X2 = *RK++ ^ FsL<kMasked>(B(Y2, 0), m2) ^ FsL<kMasked>(B(Y3, 1), m2) << 8 ^ FsL<kMasked>(B(Y0, 2), m2) << 16 ^
       FsL<kMasked>(B(Y1, 3), m2) << 24;
  X3 = *RK++ ^ FsL<kMasked>(B(Y3, 0), m3) ^ FsL<kMasked>(B(Y0, 1), m3) << 8 ^ FsL<kMasked>(B(Y1, 2), m3) << 16 ^
       FsL<kMasked>(B(Y2, 3), m3) << 24;
  StoreLe(out, X0);
  StoreLe(out + 4, X1);
  StoreLe(out + 8, X2);
  StoreLe(out + 12, X3);
}

template <bool kMasked>
void DecryptBlockT(const uint32_t *rk, int nr, const uint8_t *mask, const uint8_t in[16],
                   uint8_t out[16]) {
  const uint32_t *RK = rk;
  uint32_t X0 = LoadLe(in) ^ *RK++, X1 = LoadLe(in + 4) ^ *RK++;
  uint32_t X2 = LoadLe(in + 8) ^ *RK++, X3 = LoadLe(in + 12) ^ *RK++;
  uint32_t Y0, Y1, Y2, Y3;
  for (int i = (nr >> 1) - 1; i > 0; --i) {
    QV_RROUND(Y0, Y1, Y2, Y3, X0, X1, X2, X3);
    QV_RROUND(X0, X1, X2, X3, Y0, Y1, Y2, Y3);
  }
  QV_RROUND(Y0, Y1, Y2, Y3, X0, X1, X2, X3);
  const uint8_t m0 = mask[4], m1 = mask[8], m2 = mask[12], m3 = mask[16];
  X0 = *RK++ ^ RsL<kMasked>(B(Y0, 0), m0) ^ RsL<kMasked>(B(Y3, 1), m0) << 8 ^ RsL<kMasked>(B(Y2, 2), m0) << 16 ^
       RsL<kMasked>(B(Y1, 3), m0) << 24;
  X1 = *RK++ ^ RsL<kMasked>(B(Y1, 0), m1) ^ RsL<kMasked>(B(Y0, 1), m1) << 8 ^ RsL<kMasked>(B(Y3, 2), m1) << 16 ^
       RsL<kMasked>(B(Y2, 3), m1) << 24;
  X2 = *RK++ ^ RsL<kMasked>(B(Y2, 0), m2) ^ RsL<kMasked>(B(Y1, 1), m2) << 8 ^ RsL<kMasked>(B(Y0, 2), m2) << 16 ^
       RsL<kMasked>(B(Y3, 3), m2) << 24;
  X3 = *RK++ ^ RsL<kMasked>(B(Y3, 0), m3) ^ RsL<kMasked>(B(Y2, 1), m3) << 8 ^ RsL<kMasked>(B(Y1, 2), m3) << 16 ^
       RsL<kMasked>(B(Y0, 3), m3) << 24;
  StoreLe(out, X0);
  StoreLe(out + 4, X1);
  StoreLe(out + 8, X2);
  StoreLe(out + 12, X3);
}

}  // namespace

void EncryptBlock(const uint32_t *rk, int nr, const uint8_t *mask, const uint8_t in[16],
                  uint8_t out[16]) {
  if (mask == kZeroMask) {
    EncryptBlockT<false>(rk, nr, mask, in, out);
  } else {
    EncryptBlockT<true>(rk, nr, mask, in, out);
  }
}

void DecryptBlock(const uint32_t *rk, int nr, const uint8_t *mask, const uint8_t in[16],
                  uint8_t out[16]) {
  if (mask == kZeroMask) {
    DecryptBlockT<false>(rk, nr, mask, in, out);
  } else {
    DecryptBlockT<true>(rk, nr, mask, in, out);
  }
}

}  // namespace qv::aes
