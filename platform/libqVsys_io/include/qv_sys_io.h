/* The system I/O library of driver TAs: named capabilities and byte
 * messages to outside services. */
#pragma once

#include <l4/sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The capability of that name in the task's initial table: 0 and *cap, or
 * -2 when the name is missing or its capability invalid. */
int qv_sys_cap_get(const char *name, l4_cap_idx_t *cap);

/* One call with a byte message {len, 0, payload[len]}: the len + 2 bytes
 * travel as words (byte i in word i / 4 at bits 8 * (i % 4), the last word
 * padded with zeros), the reply's words come back into the same len + 2
 * bytes. timeout_ms -1 waits without limit. 0 after the exchange; the
 * reply label when it is not 0; -2000 - the IPC error code; -22 for a
 * payload that does not fit a message. */
int qv_sys_ipc_call(l4_cap_idx_t cap, void *msg, int timeout_ms, unsigned len);

#ifdef __cplusplus
}
#endif
