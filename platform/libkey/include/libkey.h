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

/* The storage server's keys. type 1: the 32-byte RPMB authentication key
 * (the key material); len must be 32. 0, or a negative code. */
int sst_get_key(int type, uint8_t *out, uint32_t len, int unused);
/* The key derived from label (at most 4096 bytes): *len is out's capacity
 * in (at least 32) and the key's length (32) out. 0, or a negative code:
 * -22 bad arguments, -2 without TZ_key, an IPC error or the server's label. */
int sst_derive_key(const char *label, uint32_t label_len, uint8_t *out, uint32_t *len);

#ifdef __cplusplus
}
#endif
