/*
 * Decrypts whole AES-CBC blocks, choosing the CPU's AES instructions or the round tables on each
 * call.
 */
#include "crypto/symmetric/cbc_blocks.h"

#include "crypto/symmetric/aes_hw.h"
#include "crypto/symmetric/aes_table_path.h"

namespace qv::aes {

void AesCbcDecryptBlocks(const unsigned char *in, unsigned char *out, size_t len,
                         const void *key, unsigned char ivec[16]) {
  const auto *k = static_cast<const psAesKey_t *>(key);
  if (HaveAesInstructions()) {
    HwCbcDecryptBlocks(k, ivec, in, out, len / 16);
  } else {
    SoftCbcDecryptBlocks(k, ivec, in, out, len / 16);
  }
}

void SoftCbcDecryptBlocks(const psAesKey_t *key, uint8_t iv[16], const uint8_t *in,
                          uint8_t *out, size_t blocks) {
  // The inverse rounds need the decryption schedule, so dK is passed, where counter mode passes
  // eK.
  TableCbcDecryptBlocks(key->dK, key->Nr, iv, in, out, blocks);
}

}  // namespace qv::aes
