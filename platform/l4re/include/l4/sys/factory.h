/* Factory protocol (-15): word 0 names what to create, the arguments follow
 * as tagged values ((length << 16) | type, then the value). */
#pragma once

#include <l4/sys/ipc.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  L4_VARG_TYPE_UMWORD = 0x1,
  L4_VARG_TYPE_MWORD = 0x81,
  L4_VARG_TYPE_STRING = 0x2,
};

/* Creates an IPC gate in slot gate; binds it to thread with label when the
 * thread is valid. */
l4_msgtag_t l4_factory_create_gate(l4_cap_idx_t factory, l4_cap_idx_t gate, l4_cap_idx_t thread,
                                   l4_umword_t label);

#ifdef __cplusplus
}
#endif
