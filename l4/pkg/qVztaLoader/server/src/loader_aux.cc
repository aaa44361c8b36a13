/*
 * Fetches one auxiliary-vector entry; getauxval gives 0 when it is absent.
 */
#include "loader_aux.h"

#include <sys/auxv.h>

namespace {
constexpr unsigned long kAtL4reAux = 0xF0;
}

l4_addr_t loader_aux_block() { return getauxval(kAtL4reAux); }
