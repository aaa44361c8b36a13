// TA image files in the normal world: "<uuid>.ta" under /data/vendor/vsk/ta/
// and its companion "<uuid>.ta.vec" (the 16-byte initial counter block and
// 240 zero bytes).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ta_image_cipher.h"

namespace seckey {

enum : uint32_t {
  kUuidTextSize = 32,
  kImageNameSize = 35,  // the UUID text and ".ta"
  kPathSize = 128,
  kCompanionSize = 256,
};

// True for 32 hexadecimal digits followed by ".ta" (exactly 35 bytes).
bool image_name_valid(char const *name, size_t len);
// True for 32 hexadecimal digits followed by a zero within len bytes.
bool uuid_text_valid(char const *text, size_t len);

struct Ta_paths {
  char image[kPathSize];
  char companion[kPathSize];
};
// From the UUID text (the first 32 bytes of uuid).
Ta_paths ta_paths(char const *uuid);

// Removes the image and its companion; results are not looked at.
void remove_image(Ta_paths const &p);

// The image's initial counter block: read from the companion, or drawn at
// random into a new companion, unless an append finds the image holding
// bytes already (they were encrypted with the lost block). 0, or -1 create
// failed or refused, -2 no random bytes, -3 short counter write, -4 short
// padding write, -5 short read.
int load_or_create_counter(Ta_paths const &p, uint8_t *counter, bool appending);

// Reads the counter block of an existing companion: 0, -1 open failed,
// -2 short read.
int read_counter(Ta_paths const &p, uint8_t *counter);

}  // namespace seckey
