// Bulk counter-mode keystream for whole blocks: the portable path and, on
// x86-64 CPUs that have them, the AES instructions. Both give the same bytes.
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

// The table path of CtrXorBlocks, whatever the CPU.
void SoftCtrXorBlocks(const psAesKey_t *key, uint8_t counter[16], const uint8_t *in,
                      uint8_t *out, size_t blocks, uint8_t last_keystream[16]);

}  // namespace qv::aes

#endif
