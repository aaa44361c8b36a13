// AES with the CPU's AES instructions (x86-64 AES-NI), used for the plain
// AES schedule (psAesKey_t) when the CPU has them. The schedule words are
// stored little-endian from the key bytes, which on x86 is exactly the byte
// order the instructions take, so results are identical to the table path.
#ifndef QV_CRYPTO_AES_HW_H
#define QV_CRYPTO_AES_HW_H

#include <stddef.h>
#include <stdint.h>

#include "ps_aes.h"

namespace qv::aes {

// Whether the hardware path is usable on this CPU (false off x86-64).
bool HaveAesInstructions();

void HwEncryptBlock(const psAesKey_t *key, const uint8_t in[16], uint8_t out[16]);
void HwDecryptBlock(const psAesKey_t *key, const uint8_t in[16], uint8_t out[16]);

// As CtrXorBlocks (ctr_blocks.h), on the hardware path.
void HwCtrXorBlocks(const psAesKey_t *key, uint8_t counter[16], const uint8_t *in, uint8_t *out,
                    size_t blocks, uint8_t last_keystream[16]);

// The decryption schedule of the encryption schedule enc (nr rounds), as
// InvertSchedule (aes_core.h) gives it, through AESIMC.
void HwInvertSchedule(uint32_t *dk, const uint32_t *enc, int nr);

// CBC decryption of whole blocks, eight (then four, then one) at a time side
// by side; iv is the chaining block and ends as the last ciphertext block.
// out may be in.
void HwCbcDecryptBlocks(const psAesKey_t *key, uint8_t iv[16], const uint8_t *in, uint8_t *out,
                        size_t blocks);

}  // namespace qv::aes

#endif
