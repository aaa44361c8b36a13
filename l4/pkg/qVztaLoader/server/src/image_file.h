// Files of the loader's own name space, such as the boot modules under
// "rom/": the first path component names one of the loader's initial
// capabilities, the rest is queried through it.
#pragma once

#include <l4/sys/types.h>

namespace ZtaLoader {

// The dataspace of path in a fresh capability slot. Throws
// L4::Runtime_error: -2 (unknown first component) or the query's code with
// the path as message, -12 with the path when no slot is free.
l4_cap_idx_t open_image_file(char const *path);

}  // namespace ZtaLoader
