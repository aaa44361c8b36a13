/* The name-space protocol (label 0x4001): operation 0 queries a name,
 * carried as a length-prefixed string after the operation word
 * (<l4/re/msg_string.h>); the answer is status 0 with the named object as
 * one capability item, or a negative status (-2 for a name the space does
 * not hold). */
#pragma once

#include <l4/re/msg_string.h>
#include <l4/sys/ipc.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  L4RE_PROTO_NAMESPACE = 0x4001,
  L4RE_NS_OP_QUERY = 0,
};

/* Queries the len bytes at name in the name space ns; the object arrives in
 * slot (an empty capability slot of the caller). Returns 0, the space's
 * negative status, -L4_ERANGE for a name too long for one message,
 * -L4_EBADPROTO for an answer without the object, or an IPC error
 * (-2000 - code). */
long l4re_ns_query(l4_cap_idx_t ns, const char *name, unsigned len, l4_cap_idx_t slot,
                   l4_timeout_t timeout);

#ifdef __cplusplus
}
#endif
