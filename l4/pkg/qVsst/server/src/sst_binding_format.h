// The binding table of the dynamic partitions as it is stored in the RPMB
// partition l1_sst_mgr: one head block, then 50 entry blocks, each naming a
// TA's RPMB area. Fields are little-endian 32-bit words.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace sst {

enum : uint32_t {
  BINDING_MAGIC_HI = 0x380f99c6,
  BINDING_MAGIC_LO = 0xa7fc5efa,
  BINDING_VERSION = 1,
  BINDING_ENTRIES = 50,
  BINDING_MAX_AREA = 204800,
  // Entry flags: bit 0 in use; bit 1 key_block holds the block whose
  // keystream the area's first block uses (set once the area has moved);
  // bit 2 only its first key_blocks blocks do, the ones past them use the
  // entry's own counters (kPrivateCounters + slot x BINDING_MAX_BLOCKS +
  // block, rpmb_keystream.h), which no block of the device has.
  BINDING_IN_USE = 1,
  BINDING_KEY_BLOCK = 2,
  BINDING_OWN_COUNTERS = 4,
  BINDING_MAX_BLOCKS = BINDING_MAX_AREA / 256,
};

struct __attribute__((packed)) Binding_head {
  uint32_t magic_hi;
  uint32_t magic_lo;
  uint32_t version;
  uint32_t first_entry_block;
  uint32_t reserved0;
  uint32_t reserved1;
  uint8_t reserved[232];
};

struct __attribute__((packed)) Binding_entry {
  uint32_t flags;
  uint8_t uuid[16];  // TEE_UUID in its memory layout
  uint32_t start;    // byte offset on the RPMB
  uint32_t size;     // bytes, a multiple of 256
  uint32_t key_block;
  uint32_t key_blocks;  // with BINDING_OWN_COUNTERS
  uint8_t zero[220];
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the stored words are little-endian");
static_assert(sizeof(Binding_head) == 256, "one block");
static_assert(offsetof(Binding_head, first_entry_block) == 12 && offsetof(Binding_head, reserved) == 24,
              "head fields");
static_assert(sizeof(Binding_entry) == 256, "one block");
static_assert(offsetof(Binding_entry, uuid) == 4 && offsetof(Binding_entry, start) == 20 &&
                  offsetof(Binding_entry, size) == 24 && offsetof(Binding_entry, key_block) == 28 &&
                  offsetof(Binding_entry, key_blocks) == 32,
              "entry fields");

}  // namespace sst
