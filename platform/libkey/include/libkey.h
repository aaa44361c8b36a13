/* The key-service library the gate uses to hand the key page to the key
 * server (host stand-in; see README.md). */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Initialises the key server "TZ_key" from the key page at pa (size bytes).
 * 0, or a negative code: -2 without TZ_key, an IPC error (-2000 - code),
 * or the key server's own refusal. */
int qv_seckey_init(uint64_t pa, uint32_t size);

#ifdef __cplusplus
}
#endif
