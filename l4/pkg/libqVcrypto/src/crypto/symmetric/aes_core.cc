/*
 * Expands AES keys and runs single 16-byte blocks through lookup tables, with state and round keys
 * held as little-endian words. A caller expands a key once, keeps the returned round count, and
 * passes both to the block function of the same direction. The decryption schedule is derived from
 * the encryption one, and both directions share one block template that differs in tables, S-box
 * and word order. The mask changes which table entries are read, not the result.
 */
#include "crypto/symmetric/aes_core.h"

#include <string.h>

#include "crypto/symmetric/aes_tables.h"
#include "core/secure_wipe.h"
#include "crypto/byte_order.h"

namespace qv::aes {

// Its address matters as well as its contents: Crypt compares pointers with it to choose the
// unmasked last round.
const uint8_t kZeroMask[kMaskBytes] = {};

namespace {

// Byte 0 is the lowest, which is the first byte in memory after LoadLe.
inline uint32_t B(uint32_t w, int n) { return (w >> (8 * n)) & 0xFF; }

// S(y) and S^-1(y) through mask byte m; exact for every m.
inline uint32_t Fs(uint32_t y, uint8_t m) { return qv_aes_FSb[y ^ m] ^ FSbm[y * 256 + m]; }
inline uint32_t Rs(uint32_t y, uint8_t m) { return qv_aes_RSb[y ^ m] ^ RSbm[y * 256 + m]; }

// SubWord(RotWord(w)) with every byte through mask byte m.
inline uint32_t SubRot(uint32_t w, uint8_t m) {
  // In little-endian words RotWord moves byte 1 to the bottom and byte 0 to the top.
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

// Each pass of a loop derives the next nk words from the previous nk, and each word substitution
// uses one mask byte. The last pass may run past the words the cipher needs: 192 bits write 6 + 8
// * 6 = 54 words of which 52 are used, and 256 bits write 64 of which 60 are used. The buffer must
// therefore have kScheduleWords words, not just 4 * (nr + 1).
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
        // Only 256-bit keys have this second substitution in mid-group, without rotation or round
        // constant.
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
  InvertSchedule(rk, enc, nr, mask);
  // The temporary schedule begins with the key itself, so it is wiped before the stack is
  // released.
  SecureWipe(enc, sizeof enc);
  return nr;
}

// Writes the round keys in reverse order. The first and last are copied; those between go through
// InvMixColumns, which the table-driven inverse rounds expect.
void InvertSchedule(uint32_t *rk, const uint32_t *enc, int nr, const uint8_t *mask) {
  const uint32_t *SK = enc + nr * 4;
  uint32_t *RK = rk;
  for (int j = 0; j < 4; ++j) *RK++ = *SK++;
  // The copy left SK one round key past the end, so 8 words back is the start of the previous one.
  // For nr = 10 it goes from enc + 44 to enc + 36, and the loop ends at enc + 0.
  SK -= 8;
  for (int t = 0; t < nr - 1; ++t, SK -= 8) {
    for (int j = 0; j < 4; ++j, ++SK) {
      // Every byte gets its own mask byte. The highest index, for 14 rounds, is 1 + 16 * 12 + 4 *
      // 3 + 3 = 208, within kMaskBytes. The S-box lookup cancels the inverse S-box built into the
      // RT tables, leaving InvMixColumns alone.
      const uint8_t *m = mask + 1 + 16 * t + 4 * j;
      *RK++ = qv_aes_RT[0][Fs(B(*SK, 0), m[0])] ^ qv_aes_RT[1][Fs(B(*SK, 1), m[1])] ^
              qv_aes_RT[2][Fs(B(*SK, 2), m[2])] ^ qv_aes_RT[3][Fs(B(*SK, 3), m[3])];
    }
  }
  for (int j = 0; j < 4; ++j) *RK++ = *SK++;
}

namespace {

// The two directions of the table-driven rounds: which round tables, which
// S-box, and in which order the state words feed an output word (the
// forward cipher takes word i, i+1, i+2, i+3; the inverse i, i-1, i-2, i-3).
struct Forward {
  static constexpr int kStep = 1;
  static const uint32_t *Table(int n) { return qv_aes_FT[n]; }
  template <bool kMasked>
  static uint32_t Sbox(uint32_t y, uint8_t m) {
    return kMasked ? Fs(y, m) : qv_aes_FSb[y];
  }
};

struct Inverse {
  // Modulo 4, adding 3 is the same as subtracting 1, without a negative index.
  static constexpr int kStep = 3;
  static const uint32_t *Table(int n) { return qv_aes_RT[n]; }
  template <bool kMasked>
  static uint32_t Sbox(uint32_t y, uint8_t m) {
    return kMasked ? Rs(y, m) : qv_aes_RSb[y];
  }
};

// One block. Inner rounds use the plain round tables; the last round takes
// its S-box values through mask bytes 4, 8, 12 and 16 (output words 0 to 3),
// or straight when the mask is the all-zero one (same value, one read fewer).
template <class Dir, bool kMasked>
void CryptBlock(const uint32_t *RK, int nr, const uint8_t *mask, const uint8_t in[16],
                uint8_t out[16]) {
  constexpr int s = Dir::kStep;
  const uint32_t *T0 = Dir::Table(0), *T1 = Dir::Table(1), *T2 = Dir::Table(2),
                 *T3 = Dir::Table(3);
  uint32_t X[4], Y[4];
  // The whole input is read before any output is stored, so in and out may be the same buffer.
  for (int i = 0; i < 4; ++i) X[i] = LoadLe(in + 4 * i) ^ RK[i];
  RK += 4;
  // Runs nr - 1 times, 9 for a 128-bit key; the last round has no column mixing and is done apart.
  for (int r = 1; r < nr; ++r, RK += 4) {
    for (int i = 0; i < 4; ++i) {
      Y[i] = RK[i] ^ T0[B(X[i], 0)] ^ T1[B(X[(i + s) % 4], 1)] ^ T2[B(X[(i + 2 * s) % 4], 2)] ^
             T3[B(X[(i + 3 * s) % 4], 3)];
    }
    // Copied only once all four words are ready, since each word of Y reads all of X.
    for (int i = 0; i < 4; ++i) X[i] = Y[i];
  }
  for (int i = 0; i < 4; ++i) {
    const uint8_t m = mask[4 * (i + 1)];
    const uint32_t w = RK[i] ^ Dir::template Sbox<kMasked>(B(X[i], 0), m) ^
                       Dir::template Sbox<kMasked>(B(X[(i + s) % 4], 1), m) << 8 ^
                       Dir::template Sbox<kMasked>(B(X[(i + 2 * s) % 4], 2), m) << 16 ^
                       Dir::template Sbox<kMasked>(B(X[(i + 3 * s) % 4], 3), m) << 24;
    StoreLe(out + 4 * i, w);
  }
}

template <class Dir>
void Crypt(const uint32_t *rk, int nr, const uint8_t *mask, const uint8_t in[16],
           uint8_t out[16]) {
  // Tests the address, not the bytes: another all-zero buffer takes the masked path and gives the
  // same output.
  if (mask == kZeroMask) {
    CryptBlock<Dir, false>(rk, nr, mask, in, out);
  } else {
    CryptBlock<Dir, true>(rk, nr, mask, in, out);
  }
}

}  // namespace

void EncryptBlock(const uint32_t *rk, int nr, const uint8_t *mask, const uint8_t in[16],
                  uint8_t out[16]) {
  Crypt<Forward>(rk, nr, mask, in, out);
}

// rk must come from ExpandDecrypt or InvertSchedule; an encryption schedule has the wrong order
// and form.
void DecryptBlock(const uint32_t *rk, int nr, const uint8_t *mask, const uint8_t in[16],
                  uint8_t out[16]) {
  Crypt<Inverse>(rk, nr, mask, in, out);
}

}  // namespace qv::aes
