// The keystream of an encrypted TA image: AES-128-CTR over the whole file,
// starting at the file's first byte with the image's initial counter block,
// the counter a 128-bit big-endian number incremented every 16 bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace seckey {

enum : uint32_t { kImageKeySize = 16, kCounterBlockSize = 16 };

// XORs buf with the image keystream from byte position pos on, in place.
// 0, or -1 when the cipher refuses the key.
int ta_image_crypt(uint8_t const *key, uint8_t const *initial_counter, uint64_t pos, uint8_t *buf,
                   size_t len);

}  // namespace seckey
