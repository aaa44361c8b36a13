// CBC decryption of whole AES blocks for the plain AES schedule, many
// blocks side by side (decryption, unlike CBC encryption, does not chain one
// block's rounds to the next): with the CPU's AES instructions where it has
// them, otherwise on the round tables. Both give the same bytes.
#ifndef QV_CRYPTO_CBC_BLOCKS_H
#define QV_CRYPTO_CBC_BLOCKS_H

#include <stddef.h>
#include <stdint.h>

#include "ps_aes.h"

namespace qv::aes {

// As CRYPTO_cbc128_decrypt for whole blocks (len a multiple of 16) with key
// a psAesKey_t: ivec is the chaining block and ends as the last ciphertext
// block; out may be in.
void AesCbcDecryptBlocks(const unsigned char *in, unsigned char *out, size_t len,
                         const void *key, unsigned char ivec[16]);

// The table path of AesCbcDecryptBlocks, whatever the CPU: `blocks` blocks,
// iv the chaining block (ends as the last ciphertext block); out may be in.
void SoftCbcDecryptBlocks(const psAesKey_t *key, uint8_t iv[16], const uint8_t *in,
                          uint8_t *out, size_t blocks);

}  // namespace qv::aes

#endif
