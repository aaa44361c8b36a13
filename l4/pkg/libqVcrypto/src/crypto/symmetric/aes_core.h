// The one AES implementation of the library: table-driven FIPS-197 with the
// S-box lookups of the key expansion and of the last round taken through a
// mask. The plain AES (psAes*) runs it with an all-zero mask, the masked AES
// (qv_aes_*) with the context's random mask; both give FIPS-197 results.
#ifndef QV_CRYPTO_AES_CORE_H
#define QV_CRYPTO_AES_CORE_H

#include <stddef.h>
#include <stdint.h>

namespace qv::aes {

constexpr size_t kMaskBytes = 300;
constexpr size_t kScheduleWords = 68;

// An all-zero mask for callers that keep none.
extern const uint8_t kZeroMask[kMaskBytes];

// Round count for a key length in bits, or 0 when the length is not AES.
int RoundsForKeyBits(unsigned keybits);

// Expands the encryption schedule into rk (kScheduleWords words). Returns the
// round count, or 0 for a key length other than 128, 192 or 256 bits (rk is
// then untouched).
int ExpandEncrypt(uint32_t *rk, const uint8_t *key, unsigned keybits, const uint8_t *mask);

// Expands the decryption schedule into rk from a key; same results.
int ExpandDecrypt(uint32_t *rk, const uint8_t *key, unsigned keybits, const uint8_t *mask);
// The decryption schedule of an expanded encryption schedule enc of nr
// rounds (what ExpandDecrypt gives for the same key), without expanding
// the key again.
void InvertSchedule(uint32_t *rk, const uint32_t *enc, int nr, const uint8_t *mask);

void EncryptBlock(const uint32_t *rk, int nr, const uint8_t *mask, const uint8_t in[16],
                  uint8_t out[16]);
void DecryptBlock(const uint32_t *rk, int nr, const uint8_t *mask, const uint8_t in[16],
                  uint8_t out[16]);

}  // namespace qv::aes

#endif
