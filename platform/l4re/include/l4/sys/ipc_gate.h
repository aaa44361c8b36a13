/* Kernel-object protocol (-10) on an IPC gate: bind it to a thread. */
#pragma once

#include <l4/sys/ipc.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { L4_IPC_GATE_BIND_OP = 0x10, L4_IPC_GATE_GET_INFO_OP = 0x11 };

l4_msgtag_t l4_ipc_gate_bind_thread(l4_cap_idx_t gate, l4_cap_idx_t thread, l4_umword_t label);

#ifdef __cplusplus
}
#endif
