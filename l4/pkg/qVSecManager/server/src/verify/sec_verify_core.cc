/*
 * Keeps the registered core in one process-wide pointer, null until set.
 */
#include "sec_verify_core.h"

namespace {
Sec_verify_core *g_core = nullptr;
}

void sec_verify_set_core(Sec_verify_core *core) { g_core = core; }
Sec_verify_core *sec_verify_core() { return g_core; }
