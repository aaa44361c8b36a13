// Plain AES (the all-zero mask) on the round tables, for CPUs without AES
// instructions: the rounds unrolled for the key's round count and, for the
// many-block functions, several blocks' rounds side by side. The results are
// those of aes_core.h's EncryptBlock / DecryptBlock with kZeroMask; the
// masked AES keeps aes_core's code. rk is the encryption schedule (eK) or
// the decryption schedule (dK) of a psAesKey_t, nr its round count.
#ifndef QV_CRYPTO_AES_TABLE_PATH_H
#define QV_CRYPTO_AES_TABLE_PATH_H

#include <stddef.h>
#include <stdint.h>

namespace qv::aes {

void TableEncryptBlock(const uint32_t *rk, int nr, const uint8_t in[16], uint8_t out[16]);
void TableDecryptBlock(const uint32_t *rk, int nr, const uint8_t in[16], uint8_t out[16]);

// out = in XOR E(counter), E(counter + 1), ... for `blocks` blocks; the
// counter (128-bit big-endian) ends one past the last block used and
// `last_keystream` holds the keystream of that last block (left alone when
// blocks is 0). out may be in.
void TableCtrXorBlocks(const uint32_t *rk, int nr, uint8_t counter[16], const uint8_t *in,
                       uint8_t *out, size_t blocks, uint8_t last_keystream[16]);

// CBC decryption of whole blocks with the decryption schedule: iv is the
// chaining block and ends as the last ciphertext block. out may be in.
void TableCbcDecryptBlocks(const uint32_t *rk, int nr, uint8_t iv[16], const uint8_t *in,
                           uint8_t *out, size_t blocks);

}  // namespace qv::aes

#endif
