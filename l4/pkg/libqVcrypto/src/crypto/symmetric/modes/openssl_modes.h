// The block-cipher mode code of Debian's libcrypto (CBC, CTR, CTS, GCM),
// driven by the library's own block functions. Kept behind this header
// because <openssl/modes.h> and qv_cipher_modes.h declare mode types of the
// same name with different widths on 64-bit hosts.
#ifndef QV_CRYPTO_OPENSSL_MODES_H
#define QV_CRYPTO_OPENSSL_MODES_H

#include <stddef.h>
#include <stdint.h>

struct gcm128_context;

namespace qv::ossl {

using BlockFn = void (*)(const unsigned char *in, unsigned char *out, const void *key);
// Many blocks under a 32-bit big-endian counter in ivec[12..15] (OpenSSL's
// ctr128_f); the caller keeps ivec.
using Ctr32Fn = void (*)(const unsigned char *in, unsigned char *out, size_t blocks,
                         const void *key, const unsigned char ivec[16]);

void CbcEncrypt(const uint8_t *in, uint8_t *out, size_t len, const void *key, uint8_t iv[16],
                BlockFn block);
void CbcDecrypt(const uint8_t *in, uint8_t *out, size_t len, const void *key, uint8_t iv[16],
                BlockFn block);
// *position: keystream bytes of `keystream` already used (0 to 15). With
// ctr32 the whole blocks go through it (same bytes, counter and keystream
// state as with block alone).
void Ctr(const uint8_t *in, uint8_t *out, size_t len, const void *key, uint8_t counter[16],
         uint8_t keystream[16], uint32_t *position, BlockFn block, Ctr32Fn ctr32 = nullptr);
// Whole blocks: plain CBC.
void NistCts(bool encrypt, const uint8_t *in, uint8_t *out, size_t len, const void *key,
             uint8_t iv[16], BlockFn block);
// CBC with ciphertext stealing, the last two blocks always swapped (CS3);
// len must exceed 16. Returns the bytes written (0 when refused).
size_t Cts(bool encrypt, const uint8_t *in, uint8_t *out, size_t len, const void *key,
           uint8_t iv[16], BlockFn block);

// GCM state on the heap (its layout is private to libcrypto); null when
// memory runs out.
gcm128_context *GcmNew(void *key, BlockFn block);
void GcmRelease(gcm128_context *gcm);  // null accepted; wipes the state
void GcmSetIv(gcm128_context *gcm, const uint8_t *iv, size_t len);
// 0, or negative: data already given, or too much additional data.
int GcmAad(gcm128_context *gcm, const uint8_t *aad, size_t len);
// 0, or negative when the message grows past the mode's limit. With ctr32
// (for the state's own key) the whole blocks are ciphered many per call.
int GcmEncrypt(gcm128_context *gcm, const uint8_t *in, uint8_t *out, size_t len,
               Ctr32Fn ctr32 = nullptr);
int GcmDecrypt(gcm128_context *gcm, const uint8_t *in, uint8_t *out, size_t len,
               Ctr32Fn ctr32 = nullptr);
// Ends the message and writes the first len (at most 16) bytes of its tag.
void GcmTag(gcm128_context *gcm, uint8_t *tag, size_t len);

}  // namespace qv::ossl

#endif
