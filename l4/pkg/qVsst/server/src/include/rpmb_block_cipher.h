// Per-block AES-CTR encipherment of RPMB data: the counter block of block b
// is 12 zero bytes and b big-endian. The keys are derived once per server
// run from the key service by label and never leave this object.
#pragma once

#include <ps_aes.h>
#include <stdint.h>

#include <string>

#include "rpmb_keystream.h"
#include "sst_nw_vfs.h"

namespace sst {

class Block_key {
 public:
  explicit Block_key(std::string label) : label_(std::move(label)) {}
  ~Block_key();
  Block_key(Block_key const &) = delete;
  Block_key &operator=(Block_key const &) = delete;

  // XORs buf in place with the keystream of blocks first, first + 1, ...;
  // the last block may be short. 0, or the key service's or cipher's code.
  int apply(Key_source &keys, uint8_t *buf, uint32_t bytes, uint32_t first_block);

 private:
  int ready(Key_source &keys);

  std::string label_;
  bool ready_ = false;
  uint8_t key_[64] = {};
  uint32_t key_len_ = 0;
  psAesCtrContext_t ctx_ = {};
};

// encrypt_buffer: crypto type 1 nothing, 2 the TEE-wide key ("tee_00"),
// 3 the partition's key; other types -22.
int encrypt_buffer(Key_source &keys, Block_key &tee_key, Block_key &partition_key, uint8_t *buf, uint32_t bytes,
                   uint32_t first_block, uint32_t crypto);

// encrypt_buffer over bytes of an area from its block `block` on, each
// block with its counter in ks; own_first is the area's first block.
int encrypt_area(Key_source &keys, Block_key &tee_key, Block_key &partition_key, uint8_t *buf, uint32_t bytes,
                 Keystream const &ks, uint32_t own_first, uint32_t block, uint32_t crypto);

}  // namespace sst
