#include "crypto/symmetric/cbc_blocks.h"

#include "crypto/symmetric/aes_hw.h"
#include "crypto/symmetric/block_functions.h"
#include "crypto/symmetric/modes/openssl_modes.h"

namespace qv::aes {

void AesCbcDecryptBlocks(const unsigned char *in, unsigned char *out, size_t len,
                         const void *key, unsigned char ivec[16]) {
  if (HaveAesInstructions()) {
    HwCbcDecryptBlocks(static_cast<const psAesKey_t *>(key), ivec, in, out, len / 16);
  } else {
    ossl::CbcDecrypt(in, out, len, key, ivec, block::AesDecrypt);
  }
}

}  // namespace qv::aes
