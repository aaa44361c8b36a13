// Which AES-CTR counter (the keystream of crypto types 2 and 3) each block
// of an RPMB area uses: by default the block's own number on the device.
// An area that moved keeps, for the blocks its data came with, the counters
// of where it began, and gives the blocks past them counters of its own
// that no block of the device has (from kPrivateCounters on: byte offsets
// are 32 bits, so block numbers stay below it). Two areas never share a
// counter, so no block's keystream serves another TA.
#pragma once

#include <stdint.h>

namespace sst {

enum : uint32_t { kPrivateCounters = 0x1000000 };

struct Keystream {
  int64_t base = -1;                  // counter of block 0; -1: the blocks' own
  uint32_t base_blocks = UINT32_MAX;  // blocks counted from base
  uint32_t rest = 0;                  // counter of block 0 for the blocks past them

  // The counter of the area's block i; own_first is its first block.
  uint32_t counter(uint32_t own_first, uint32_t i) const {
    if (base < 0) return own_first + i;
    return i < base_blocks ? uint32_t(base) + i : rest + i;
  }
  // How many blocks from block i on have consecutive counters.
  uint32_t stretch(uint32_t i) const { return base >= 0 && i < base_blocks ? base_blocks - i : UINT32_MAX - i; }
};

}  // namespace sst
