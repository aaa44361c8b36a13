// The block cipher of the enciphered calls: AES-256-CTR with the block number
// in the counter, and an HMAC-SHA256 tag over (block number, ciphertext).
#ifndef QV_RPMB_CIPHER_H
#define QV_RPMB_CIPHER_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace qv_rpmb {

constexpr size_t kTagSize = 32;
using Tag = std::array<uint8_t, kTagSize>;
using Key = std::array<uint8_t, 32>;

// Reads the device key from the setting QV_RPMB_KEY (64 hexadecimal digits),
// or the test-only default when it is unset. False for a malformed setting.
bool load_device_key(Key *key);

// True when the setting QV_RPMB_CIPHER is "identity": enciphered calls then
// move bytes unchanged and keep no tags, for layout checks.
bool identity_cipher();

// Enciphers (or deciphers: CTR is its own inverse) one block in place.
bool ctr_block(const Key &key, uint32_t block, uint8_t *data, size_t len);

// The tag of one stored block.
bool tag_block(const Key &key, uint32_t block, const uint8_t *cipher, size_t len, Tag *tag);

}  // namespace qv_rpmb

#endif
