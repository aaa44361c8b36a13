/*
 * Decodes the boot and key records from a raw page into the server's own structures. Both magic
 * words and the two strict lengths are checked before the first write to boot or key, so an error
 * leaves them untouched. The page must be readable through the end of the key record, 768 + 0x70 =
 * 880 bytes.
 */
#include "key_page.h"

#include <cstring>

namespace seckey {

namespace {

// Joining single bytes works at any alignment and on any host byte order: 01 02 00 00 gives 0x201.
uint32_t le32(uint8_t const *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

#define FIELD(rec, layout, field) ((rec) + offsetof(layout, field))

}  // namespace

Page_error decode_key_page(uint8_t const *page, Boot_info *boot, Key_record *key, uint32_t *magic) {
  uint8_t const *b = page + kBootRecordOffset;
  uint8_t const *k = page + kKeyRecordOffset;
  uint32_t boot_magic = le32(FIELD(b, Boot_record_layout, magic));
  if (boot_magic != kBootMagic) {
    *magic = boot_magic;
    return Page_error::Boot_magic;
  }
  uint32_t key_magic = le32(FIELD(k, Key_record_layout, magic));
  if (key_magic != boot_magic) {
    *magic = key_magic;
    return Page_error::Key_magic;
  }
  uint32_t secret_len = le32(FIELD(k, Key_record_layout, root_secret_len));
  uint32_t blob_len = le32(FIELD(k, Key_record_layout, device_blob_len));
  // Longer fields than the record holds would make K0 and the device blob
  // read past their fields: such a record is not trusted.
  if (secret_len > kRootSecretMax || blob_len > kDeviceBlobMax) {
    *magic = key_magic;
    return Page_error::Lengths;
  }

  std::memcpy(boot->boot_data, FIELD(b, Boot_record_layout, boot_data), kBootDataSize);
  uint8_t const *f = FIELD(b, Boot_record_layout, flags);
  // The low word comes first: words 1 and 2 give 0x200000001.
  boot->flags = uint64_t(le32(f)) | uint64_t(le32(f + 4)) << 32;
  boot->chip_hw_code = le32(FIELD(b, Boot_record_layout, chip_hw_code));

  Key_record &r = *key;
  // Clearing first leaves zeros behind short fields: a 10-byte root secret is followed by 6 zero
  // bytes.
  r = Key_record{};
  r.kept_word = le32(FIELD(k, Key_record_layout, kept_word));
  std::memcpy(r.key_material, FIELD(k, Key_record_layout, key_material), kKeyMaterialSize);
  r.root_secret_len = secret_len;
  std::memcpy(r.root_secret, FIELD(k, Key_record_layout, root_secret), secret_len);
  r.device_blob_len = blob_len;
  std::memcpy(r.device_blob, FIELD(k, Key_record_layout, device_blob), blob_len);
  r.serial_len = le32(FIELD(k, Key_record_layout, serial_len));
  // serial_len must be set before this call, as serial_kept() reads it. An overlong serial is cut,
  // not refused: a recorded 20 stays 20, but 12 bytes are copied.
  std::memcpy(r.serial, FIELD(k, Key_record_layout, serial), r.serial_kept());
  return Page_error::None;
}

}  // namespace seckey
