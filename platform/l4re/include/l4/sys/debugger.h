/* Kernel debugger calls. Naming a thread of this task names the host
 * thread (what ps and gdb show); other objects keep no name here. */
#pragma once

#include <l4/sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

l4_msgtag_t l4_debugger_set_object_name(l4_cap_idx_t cap, const char *name);

#ifdef __cplusplus
}
#endif
