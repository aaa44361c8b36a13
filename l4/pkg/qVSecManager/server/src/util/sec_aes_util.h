// AES-CBC with PKCS#7-style padding over the crypto library's operation API.
#ifndef QV_SEC_AES_UTIL_H
#define QV_SEC_AES_UTIL_H

#include <stdint.h>

enum { SEC_AES_CBC = 1 };     // the only AES selector
enum { SEC_AES_PAD_PKCS7 = 1 };  // the only padding: each byte holds the padding length

// Pads (always: a whole 16-byte block when len is a multiple of 16) and
// encrypts into a new heap buffer *out of *out_len bytes, which the caller
// frees. 0; -1 bad argument; -2 key set-up failed; -3 unsupported selector;
// -4 unsupported padding; -5 crypto open failed; -6 encryption failed; -99
// no memory. On failure *out is NULL and *out_len 0.
int aes_encrypt(int selector, int padding, const uint8_t *key, uint32_t key_len, const uint8_t *iv,
                uint32_t iv_len, const uint8_t *in, uint32_t in_len, uint8_t **out,
                uint32_t *out_len);

// Decrypts and unpads into a new heap buffer. 0; -1 bad argument or a length
// that is not a non-zero multiple of 16; -3 unsupported selector; -4
// unsupported padding; -7 decryption failed or bad padding (a last byte of
// 0 or above 16, or padding bytes that differ from it); -99 no memory; the
// crypto library's code when open or key set-up fails.
int aes_decrypt(int selector, int padding, const uint8_t *key, uint32_t key_len, const uint8_t *iv,
                uint32_t iv_len, const uint8_t *in, uint32_t in_len, uint8_t **out,
                uint32_t *out_len);

#endif
