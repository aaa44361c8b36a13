/*
 * Answers device information requests. dispatch reads an operation word and, inside the with_data
 * callback, streams the reply from the key and boot records. The result starts as -L4_ENOSYS and
 * becomes 0 only in that callback, so a request made before the data is available is refused just
 * like an unknown operation.
 */
#include "tz_devinf_server.h"

#include <l4/sys/err.h>

namespace seckey {

namespace {

// Bytes travel packed four to a word, byte i at bits 8 * (i % 4).
void put_bytes(L4::Ipc::Iostream &ios, uint8_t const *p, uint32_t n) {
  for (uint32_t i = 0; i < n; i += 4) {
    l4_uint32_t w = 0;
    for (uint32_t j = 0; j < 4 && i + j < n; ++j) w |= l4_uint32_t(p[i + j]) << (8 * j);
    ios << w;
  }
}

}  // namespace

int TZ_devinf_server::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  l4_uint32_t op = 0;
  ios >> op;
  int result = -L4_ENOSYS;
  state_.with_data([&](Seckey_data const &d) {
    result = 0;
    switch (op) {
      case DEVINF_OP_KEY_BLOB:
        ios << d.key.device_blob_len;
        put_bytes(ios, d.key.device_blob, d.key.device_blob_len);
        break;
      case DEVINF_OP_CHIP_CODE:
        ios << d.boot.chip_hw_code;
        break;
      case DEVINF_OP_ZERO:
        ios << l4_uint32_t(0);
        break;
      case DEVINF_OP_BOOT_BYTES:
        put_bytes(ios, d.boot.boot_data, kBootDataSize);
        break;
      case DEVINF_OP_SERIAL:
        // The kept length is sent, not the recorded one: the test page records 15 and gets 12
        // back, followed by three words.
        ios << d.key.serial_kept();
        put_bytes(ios, d.key.serial, d.key.serial_kept());
        break;
      default:
        result = -L4_ENOSYS;
    }
  });
  return result;
}

}  // namespace seckey
