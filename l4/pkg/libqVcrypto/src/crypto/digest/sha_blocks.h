// Whole-block compression of SHA-1, SHA-256 and SHA-512 on a bare chaining
// state, by libcrypto's block code (it picks the processor's SHA or vector
// instructions at run time). The digests keep their own contexts and only
// hand whole blocks here.
#ifndef QV_CRYPTO_SHA_BLOCKS_H
#define QV_CRYPTO_SHA_BLOCKS_H

#include <stddef.h>
#include <stdint.h>

namespace qv::sha {

void Sha1Blocks(uint32_t state[5], const uint8_t *in, size_t blocks);    // 64-byte blocks
void Sha256Blocks(uint32_t state[8], const uint8_t *in, size_t blocks);  // 64-byte blocks
void Sha512Blocks(uint64_t state[8], const uint8_t *in, size_t blocks);  // 128-byte blocks

}  // namespace qv::sha

#endif
