// How a physical range is cut into naturally aligned chunks of one order.
#pragma once

#include <l4/sys/types.h>

namespace worldmem {

struct Chunk_plan {
  unsigned order = 0;           // log2 of the chunk size, 12 to 25
  l4_uint64_t aligned_pa = 0;   // pa rounded down to 2^order
  l4_uint64_t rounded = 0;      // bytes to reserve and map
  l4_uint32_t count = 0;        // chunks: rounded >> order
};

// False for a size of 0.
bool plan_chunks(l4_uint64_t pa, l4_uint32_t size, Chunk_plan *out);

}  // namespace worldmem
