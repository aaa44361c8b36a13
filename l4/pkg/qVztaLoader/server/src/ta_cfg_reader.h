// The configuration record of a TA image: found among the records of the
// image's auxiliary segments (program header type 0x60000014).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "zta_ta_cfg.h"

namespace ZtaLoader {

// Walks the records of one auxiliary segment (size bytes at seg) until its
// end, a record of type 0 or a record of size 0, and copies every
// configuration record into cfg by the 76-byte rule (76 bytes of a version-2
// record, 72 of any other, zero-padded): the last one read wins. Returns
// the number of configuration records read, or -22 for a malformed segment
// (a record shorter than its 8-byte header, a record running past the
// segment, a configuration record shorter than its own form); cfg is then
// left as it was.
int read_ta_cfg_segment(uint8_t const *seg, size_t size, ta_cfg *cfg);

}  // namespace ZtaLoader
