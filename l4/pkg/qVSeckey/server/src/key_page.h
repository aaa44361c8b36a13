// The key page the boot chain leaves for the key server: a boot record at
// offset 256 and a key record at 768, little-endian. This header is the one
// place that knows their layout; the rest of the server works on Key_record.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace seckey {

enum : uint32_t {
  kKeyPageSize = 4096,
  kBootRecordOffset = 256,
  kKeyRecordOffset = 768,
  kBootMagic = 0x434D4254,
  kBootDataSize = 32,
  kKeyMaterialSize = 32,
  kRootSecretMax = 16,
  kDeviceBlobMax = 32,
  kSerialMax = 12,
  kKeyRecordCopySize = 0x70,
};

struct Boot_record_layout {
  uint32_t magic;
  uint8_t unused0[0xCC - 4];
  uint8_t boot_data[kBootDataSize];
  uint8_t flags[8];
  uint32_t chip_hw_code;
};
static_assert(offsetof(Boot_record_layout, boot_data) == 0xCC, "boot data");
static_assert(offsetof(Boot_record_layout, flags) == 0xEC, "flags");
static_assert(offsetof(Boot_record_layout, chip_hw_code) == 0xF4, "chip code");
static_assert(sizeof(Boot_record_layout) == 0xF8, "boot record");

struct Key_record_layout {
  uint32_t magic;
  uint32_t kept_word;
  uint8_t key_material[kKeyMaterialSize];
  uint8_t root_secret[kRootSecretMax];
  uint8_t device_blob[kDeviceBlobMax];
  uint32_t device_blob_len;
  uint32_t root_secret_len;
  uint32_t serial_len;
  uint8_t serial[kSerialMax];
};
static_assert(offsetof(Key_record_layout, key_material) == 8, "key material");
static_assert(offsetof(Key_record_layout, root_secret) == 0x28, "root secret");
static_assert(offsetof(Key_record_layout, device_blob) == 0x38, "device blob");
static_assert(offsetof(Key_record_layout, device_blob_len) == 0x58, "blob length");
static_assert(offsetof(Key_record_layout, root_secret_len) == 0x5C, "secret length");
static_assert(offsetof(Key_record_layout, serial_len) == 0x60, "serial length");
static_assert(offsetof(Key_record_layout, serial) == 0x64, "serial");
static_assert(sizeof(Key_record_layout) == kKeyRecordCopySize, "key record copy");
static_assert(kKeyRecordOffset + sizeof(Key_record_layout) <= kKeyPageSize, "fits the page");

// What the server keeps of the boot record (read from the mapped page).
struct Boot_info {
  uint8_t boot_data[kBootDataSize];
  uint64_t flags;
  uint32_t chip_hw_code;
};

// The server's copy of the key record, lengths checked.
struct Key_record {
  uint32_t kept_word;
  uint8_t key_material[kKeyMaterialSize];
  uint8_t root_secret[kRootSecretMax];
  uint32_t root_secret_len;
  uint8_t device_blob[kDeviceBlobMax];
  uint32_t device_blob_len;
  uint32_t serial_len;  // as recorded; at most kSerialMax bytes are kept
  uint8_t serial[kSerialMax];

  uint32_t serial_kept() const { return serial_len < kSerialMax ? serial_len : kSerialMax; }
};

enum class Page_error { None, Boot_magic, Key_magic, Lengths };

// Reads both records from a mapped key page. On an error nothing is filled
// and *magic holds the offending magic word (for the log line).
Page_error decode_key_page(uint8_t const *page, Boot_info *boot, Key_record *key, uint32_t *magic);

}  // namespace seckey
