/* IPC system calls. A call sends the message registers the tag names (and
 * the map items after them) and waits for the reply; a wait takes the next
 * message for any gate bound to the calling thread. */
#pragma once

#include <l4/sys/err.h>
#include <l4/sys/types.h>
#include <l4/sys/utcb.h>

#ifdef __cplusplus
extern "C" {
#endif

l4_msgtag_t l4_ipc_call(l4_cap_idx_t dest, l4_utcb_t *utcb, l4_msgtag_t tag, l4_timeout_t timeout);
l4_msgtag_t l4_ipc_send(l4_cap_idx_t dest, l4_utcb_t *utcb, l4_msgtag_t tag, l4_timeout_t timeout);
l4_msgtag_t l4_ipc_wait(l4_utcb_t *utcb, l4_umword_t *label, l4_timeout_t timeout);
/* Closed wait: only a message from the named thread (or object) ends it. */
l4_msgtag_t l4_ipc_receive(l4_cap_idx_t object, l4_utcb_t *utcb, l4_timeout_t timeout);
l4_msgtag_t l4_ipc_reply_and_wait(l4_utcb_t *utcb, l4_msgtag_t tag, l4_umword_t *label,
                                  l4_timeout_t timeout);
l4_msgtag_t l4_ipc_send_and_wait(l4_cap_idx_t dest, l4_utcb_t *utcb, l4_msgtag_t tag,
                                 l4_umword_t *label, l4_timeout_t timeout);
l4_msgtag_t l4_ipc_sleep(l4_timeout_t timeout);

/* The IPC error code of a tag (0 when it carries none). */
static inline l4_umword_t l4_ipc_error(l4_msgtag_t tag, l4_utcb_t *utcb) {
  if (!l4_msgtag_has_error(tag)) return 0;
  return l4_utcb_tcr_u(utcb)->error & L4_IPC_ERROR_MASK;
}
static inline long l4_ipc_to_errno(unsigned long ipc_error_code) {
  return -(L4_EIPC_LO + (long)ipc_error_code);
}
/* The runtime's view of a result: -2000 - code for an IPC error, else the label. */
static inline long l4_error_u(l4_msgtag_t tag, l4_utcb_t *utcb) {
  if (l4_msgtag_has_error(tag)) return l4_ipc_to_errno(l4_ipc_error(tag, utcb));
  return l4_msgtag_label(tag);
}
static inline long l4_error(l4_msgtag_t tag) { return l4_error_u(tag, l4_utcb()); }

#ifdef __cplusplus
}
#endif
