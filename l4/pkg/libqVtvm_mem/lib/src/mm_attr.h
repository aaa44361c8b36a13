// The attribute word each mapping function sends for the caller's flags.
#pragma once

#include <l4/sys/types.h>

#include "mm_region.h"

namespace worldmem {

l4_uint32_t mm_attr(List list, l4_uint32_t flags);

}  // namespace worldmem
