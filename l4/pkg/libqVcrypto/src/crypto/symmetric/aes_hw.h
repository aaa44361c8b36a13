// AES with the CPU's AES instructions, used for the plain AES schedule
// (psAesKey_t) when the CPU has them: AES-NI on x86-64 (aes_hw_x86.cc), the
// ARMv8 crypto extension's AESE/AESD/AESMC/AESIMC on 32-bit ARM
// (aes_hw_arm.cc). The schedule words are stored little-endian from the key
// bytes, so on these little-endian CPUs the schedule's bytes in memory are
// the round keys in the byte order both instruction sets take, and results
// are identical to the table path. Only HaveAesInstructions may be called
// without them; the other functions need its yes.
#ifndef QV_CRYPTO_AES_HW_H
#define QV_CRYPTO_AES_HW_H

#include <stddef.h>
#include <stdint.h>

#include "ps_aes.h"

namespace qv::aes {

// Whether the hardware path is usable on this CPU (false on other
// architectures).
bool HaveAesInstructions();

void HwEncryptBlock(const psAesKey_t *key, const uint8_t in[16], uint8_t out[16]);
void HwDecryptBlock(const psAesKey_t *key, const uint8_t in[16], uint8_t out[16]);

// As CtrXorBlocks (ctr_blocks.h), on the hardware path.
void HwCtrXorBlocks(const psAesKey_t *key, uint8_t counter[16], const uint8_t *in, uint8_t *out,
                    size_t blocks, uint8_t last_keystream[16]);

// The decryption schedule of the encryption schedule enc (nr rounds), as
// InvertSchedule (aes_core.h) gives it, through the InvMixColumns
// instruction (AESIMC).
void HwInvertSchedule(uint32_t *dk, const uint32_t *enc, int nr);

// CBC decryption of whole blocks, eight (then four, then one) at a time side
// by side; iv is the chaining block and ends as the last ciphertext block.
// out may be in.
void HwCbcDecryptBlocks(const psAesKey_t *key, uint8_t iv[16], const uint8_t *in, uint8_t *out,
                        size_t blocks);

}  // namespace qv::aes

#endif
