// The key of the device and the block cipher of the enciphered calls:
// AES-256-CBC per 256-byte block under a key derived from the device key,
// with the block's IV the encryption of its number under a second derived
// key (ESSIV). A rewrite of a block never reuses a keystream; the device's
// authenticated frames, not the cipher, keep the blocks whole and fresh.
#ifndef QV_RPMB_CIPHER_H
#define QV_RPMB_CIPHER_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace qv_rpmb {

using Key = std::array<uint8_t, 32>;

// The device key: the file named by the setting QV_RPMB_KEY_FILE (64
// hexadecimal digits, a line end allowed), else the setting QV_RPMB_KEY (64
// hexadecimal digits), else the test-only default. False for a malformed or
// unreadable setting.
bool load_device_key(Key *key);

// Enciphers or deciphers one block (a multiple of 16 bytes) in place.
bool encipher_block(const Key &device_key, uint32_t block, uint8_t *data, size_t len);
bool decipher_block(const Key &device_key, uint32_t block, uint8_t *data, size_t len);

}  // namespace qv_rpmb

#endif
