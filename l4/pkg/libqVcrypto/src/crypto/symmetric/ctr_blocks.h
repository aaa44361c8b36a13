// Bulk counter-mode keystream for whole blocks: the portable path and, on
// CPUs that have them (aes_hw.h), the AES instructions. Both give the same
// bytes.
#ifndef QV_CRYPTO_CTR_BLOCKS_H
#define QV_CRYPTO_CTR_BLOCKS_H

#include <stddef.h>
#include <stdint.h>

#include "ps_aes.h"

namespace qv::aes {

// out = in XOR E(counter), E(counter + 1), ... for `blocks` blocks; the
// counter (128-bit big-endian) ends one past the last block used and
// `last_keystream` holds the keystream of that last block.
void CtrXorBlocks(const psAesKey_t *key, uint8_t counter[16], const uint8_t *in, uint8_t *out,
                  size_t blocks, uint8_t last_keystream[16]);

// The table path of CtrXorBlocks, whatever the CPU (blocks 0 leaves
// last_keystream alone).
void SoftCtrXorBlocks(const psAesKey_t *key, uint8_t counter[16], const uint8_t *in,
                      uint8_t *out, size_t blocks, uint8_t last_keystream[16]);

// OpenSSL's 32-bit counter function (ctr128_f) for the plain AES schedule
// (key: psAesKey_t): out = in XOR E(ivec), E(ivec + 1), ... for `blocks`
// blocks, where only the last 4 bytes of ivec count (modulo 2^32) and ivec
// is left alone; its caller carries into the upper 96 bits. Lets
// CRYPTO_ctr128_encrypt_ctr32 and CRYPTO_gcm128_*_ctr32 run many blocks per
// call through CtrXorBlocks.
void AesCtr32Blocks(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                    const unsigned char ivec[16]);

}  // namespace qv::aes

#endif
