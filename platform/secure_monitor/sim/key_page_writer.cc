/*
 * Builds a boot record and a key record on the stack from counting byte patterns, then copies them
 * into one mapped page. The page is cleared first, so bytes outside the two records read as zero.
 * The mapping lasts only for the call.
 */
#include "key_page_writer.h"

#include <l4/host/phys_mem.h>

#include <cstddef>
#include <cstring>

namespace {

enum : uint32_t {
  kPageSize = 4096,
  kBootOffset = 256,
  kKeyOffset = 768,
  kMagic = 0x434D4254,  // both records carry it
  kChipCode = 0x6789,
};

// The fields the simulator fills; the rest of the page stays zero.
struct Boot_record {
  // Ends at 0xF8, so from offset 256 it reaches 504 and stays below the key record at 768.
  uint32_t magic;
  uint8_t unused[0xCC - 4];
  uint8_t boot_data[32];
  uint8_t flags[8];
  uint32_t chip_hw_code;
};
static_assert(offsetof(Boot_record, boot_data) == 0xCC, "boot data");
static_assert(offsetof(Boot_record, chip_hw_code) == 0xF4, "chip code");

struct Key_record {
  uint32_t magic;
  uint32_t kept;
  uint8_t key_material[32];
  uint8_t root_secret[16];
  uint8_t device_blob[32];
  uint32_t device_blob_len;
  uint32_t root_secret_len;
  uint32_t serial_len;
  uint8_t serial[12];
};
static_assert(offsetof(Key_record, root_secret) == 0x28, "root secret");
static_assert(offsetof(Key_record, serial) == 0x64, "serial");

// Bytes count up from seed, modulo 256: seed 0xC0 over 32 bytes gives 0xC0 to 0xDF.
void pattern(uint8_t *p, size_t n, uint8_t seed) {
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(seed + i);
}

}  // namespace

bool write_test_key_page(uint64_t pa) {
  auto *page = static_cast<uint8_t *>(L4Re::Host::phys_mem_map(pa, kPageSize));
  if (!page) return false;
  std::memset(page, 0, kPageSize);
  Boot_record b{};
  b.magic = kMagic;
  pattern(b.boot_data, sizeof b.boot_data, 0xC0);
  b.chip_hw_code = kChipCode;
  Key_record k{};
  k.magic = kMagic;
  pattern(k.key_material, sizeof k.key_material, 0x10);
  pattern(k.root_secret, sizeof k.root_secret, 0x40);
  // Fills 20 of the 32 bytes; the others stay zero from k{}, and device_blob_len tells them apart.
  pattern(k.device_blob, 20, 0x80);
  k.device_blob_len = 20;
  k.root_secret_len = 16;
  k.serial_len = 12;
  pattern(k.serial, sizeof k.serial, 0xA0);
  // The host is little-endian, as the records are.
  std::memcpy(page + kBootOffset, &b, sizeof b);
  std::memcpy(page + kKeyOffset, &k, sizeof k);
  L4Re::Host::phys_mem_unmap(page, kPageSize);
  return true;
}
