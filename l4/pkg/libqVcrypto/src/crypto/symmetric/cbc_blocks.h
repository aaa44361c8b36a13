// CBC decryption of whole AES blocks for the plain AES schedule: with the
// CPU's AES instructions many blocks side by side (decryption, unlike CBC
// encryption, does not chain one block's rounds to the next), otherwise
// libcrypto's CBC code over the table path. Both give the same bytes.
#ifndef QV_CRYPTO_CBC_BLOCKS_H
#define QV_CRYPTO_CBC_BLOCKS_H

#include <stddef.h>

namespace qv::aes {

// As CRYPTO_cbc128_decrypt for whole blocks (len a multiple of 16) with key
// a psAesKey_t: ivec is the chaining block and ends as the last ciphertext
// block; out may be in.
void AesCbcDecryptBlocks(const unsigned char *in, unsigned char *out, size_t len,
                         const void *key, unsigned char ivec[16]);

}  // namespace qv::aes

#endif
