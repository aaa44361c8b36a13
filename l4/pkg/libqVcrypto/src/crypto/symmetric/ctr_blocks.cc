#include "crypto/symmetric/ctr_blocks.h"

#include <string.h>

#include "crypto/symmetric/aes_core.h"
#include "crypto/symmetric/aes_hw.h"

namespace qv::aes {

namespace {

void Increment(uint8_t counter[16]) {
  for (int i = 15; i >= 0; --i) {
    if (++counter[i] != 0) break;
  }
}

}  // namespace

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
  uint8_t ks[16];
  for (size_t b = 0; b < blocks; ++b, in += 16, out += 16) {
    EncryptBlock(key->eK, key->Nr, kZeroMask, counter, ks);
    Increment(counter);
    for (int i = 0; i < 16; ++i) out[i] = in[i] ^ ks[i];
  }
  memcpy(last_keystream, ks, 16);
}

}  // namespace qv::aes
