/*
 * XORs whole blocks with AES counter-mode keystream, by AES instructions or round tables, and
 * builds a counter that wraps at 32 bits out of the 128-bit one by splitting runs at the wrap.
 */
#include "crypto/symmetric/ctr_blocks.h"

#include <string.h>

#include "core/secure_wipe.h"
#include "crypto/symmetric/aes_hw.h"
#include "crypto/symmetric/aes_table_path.h"

namespace qv::aes {

void CtrXorBlocks(const psAesKey_t *key, uint8_t counter[16], const uint8_t *in, uint8_t *out,
                  size_t blocks, uint8_t last_keystream[16]) {
  if (HaveAesInstructions()) {
    HwCtrXorBlocks(key, counter, in, out, blocks, last_keystream);
  } else {
    SoftCtrXorBlocks(key, counter, in, out, blocks, last_keystream);
  }
}

void SoftCtrXorBlocks(const psAesKey_t *key, uint8_t counter[16], const uint8_t *in,
                      uint8_t *out, size_t blocks, uint8_t last_keystream[16]) {
  TableCtrXorBlocks(key->eK, key->Nr, counter, in, out, blocks, last_keystream);
}

void AesCtr32Blocks(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                    const unsigned char ivec[16]) {
  const auto *k = static_cast<const psAesKey_t *>(key);
  uint8_t counter[16], last[16];
  memcpy(counter, ivec, 16);
  while (blocks > 0) {
    // Run up to the 32-bit wrap with the 128-bit counter, then start the low
    // word again from 0 under the same upper 96 bits.
    const uint32_t low = static_cast<uint32_t>(counter[12]) << 24 |
                         static_cast<uint32_t>(counter[13]) << 16 |
                         static_cast<uint32_t>(counter[14]) << 8 | counter[15];
    // Ranges from 1 to 2^32, hence 64 bits. With low 0xFFFFFFFE it is 2, so 5 blocks run as 2,
    // then 3 more from low word 0.
    const uint64_t to_wrap = (uint64_t{1} << 32) - low;
    const size_t run = blocks < to_wrap ? blocks : static_cast<size_t>(to_wrap);
    CtrXorBlocks(k, counter, in, out, run, last);
    in += 16 * run;
    out += 16 * run;
    blocks -= run;
    // A run that reached the wrap has carried into the upper 96 bits, so they are restored from
    // ivec.
    memcpy(counter, ivec, 12);
    memset(counter + 12, 0, 4);
  }
  // last is raw keystream, which would turn that ciphertext block back into plaintext.
  SecureWipe(last, sizeof last);
}

}  // namespace qv::aes
