// The loader under test is started as a plain host process, whose auxiliary
// vector has no L4Re block: a fixed block address stands in for it.
#include "../loader_aux.h"

l4_addr_t loader_aux_block() { return 0x1000; }
