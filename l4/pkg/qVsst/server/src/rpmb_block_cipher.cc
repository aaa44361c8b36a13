// Per-block AES-CTR encipherment of RPMB data.
#include "rpmb_block_cipher.h"

#include <algorithm>
#include <cstring>

#include "rpmb_log.h"

namespace sst {

// Enciphers RPMB data in place with AES-CTR. encrypt_area splits a range into runs of consecutive
// counters, encrypt_buffer picks the key by crypto type, and apply works through the blocks,
// having ready derive the key on first use. CTR mode XORs a keystream, so the same call with the
// same counters also deciphers.
Block_key::~Block_key() {
  // Keys do not outlive their use in memory.
  volatile uint8_t *k = key_;
  for (size_t i = 0; i < sizeof key_; ++i) k[i] = 0;
  volatile uint8_t *c = reinterpret_cast<volatile uint8_t *>(&ctx_);
  for (size_t i = 0; i < sizeof ctx_; ++i) c[i] = 0;
}

int Block_key::ready(Key_source &keys) {
  if (ready_) return 0;
  uint32_t len = sizeof key_;
  int r = keys.derive_key(label_.c_str(), uint32_t(label_.size()), key_, &len);
  // A length of zero or beyond the buffer counts as failure even when the service reports success,
  // and becomes -1. ready_ stays false, so the next call derives again.
  if (r != 0 || len == 0 || len > sizeof key_) {
    RPMB_ERR("get ta huk failed,errno %#x.", r);
    RPMB_ERR("init key failed.");
    return r != 0 ? r : -1;
  }
  key_len_ = len;
  uint8_t const zero[16] = {};
  r = psAesInitCTR(&ctx_, key_, key_len_, zero);
  if (r != 0) {
    RPMB_ERR("call aes to crypto failed,errno %#x.", r);
    RPMB_ERR("init key failed.");
    return r;
  }
  ready_ = true;
  return 0;
}

int Block_key::apply(Key_source &keys, uint8_t *buf, uint32_t bytes, uint32_t first_block) {
  if (int r = ready(keys)) return r;
  for (uint32_t off = 0, b = first_block; off < bytes; off += RPMB_BLOCK, ++b) {
    uint8_t counter[16] = {};
    // The counter is set anew for each block, so a block can be deciphered without those before
    // it.
    counter[12] = uint8_t(b >> 24);
    counter[13] = uint8_t(b >> 16);
    counter[14] = uint8_t(b >> 8);
    counter[15] = uint8_t(b);
    // A failed step leaves the buffer part enciphered: the caller must not
    // use it, so the failure is reported.
    int r = psAesSetParamsCTR(&ctx_, 0, counter);
    if (r == 0) r = psAesEncryptCTR(&ctx_, buf + off, buf + off, int(std::min<uint32_t>(RPMB_BLOCK, bytes - off)));
    if (r != 0) {
      RPMB_ERR("call aes to crypto failed,errno %#x.", r);
      return r;
    }
  }
  return 0;
}

int encrypt_buffer(Key_source &keys, Block_key &tee_key, Block_key &partition_key, uint8_t *buf, uint32_t bytes,
                   uint32_t first_block, uint32_t crypto) {
  switch (crypto) {
    case 1: return 0;
    case 2: return tee_key.apply(keys, buf, bytes, first_block);
    case 3: return partition_key.apply(keys, buf, bytes, first_block);
    default:
      RPMB_ERR("unexpected crypto type %#x.", crypto);
      return -22;
  }
}

int encrypt_area(Key_source &keys, Block_key &tee_key, Block_key &partition_key, uint8_t *buf, uint32_t bytes,
                 Keystream const &ks, uint32_t own_first, uint32_t block, uint32_t crypto) {
  for (uint32_t done = 0; done < bytes;) {
    uint32_t i = block + done / RPMB_BLOCK;
    // The product needs 64 bits, since a stretch may be close to UINT32_MAX blocks. With base 40,
    // base_blocks 4 and rest 0x1000000, 1536 bytes from block 2 go as 512 bytes at counter 42,
    // then 1024 bytes from block 4 at counter 0x1000004.
    uint64_t room = uint64_t(ks.stretch(i)) * RPMB_BLOCK;
    uint32_t n = uint32_t(std::min<uint64_t>(room, bytes - done));
    // A failure here leaves earlier runs already enciphered, so the buffer is unusable.
    if (int r = encrypt_buffer(keys, tee_key, partition_key, buf + done, n, ks.counter(own_first, i), crypto)) return r;
    done += n;
  }
  return 0;
}

}  // namespace sst
