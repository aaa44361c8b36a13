// The L4Re auxiliary block of the loader's own start-up (auxiliary-vector
// entry 0xF0), which the program loader reads later; 0 when there is none.
#pragma once

#include <l4/sys/types.h>

l4_addr_t loader_aux_block();
