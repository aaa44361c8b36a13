/* The interrupt library: a thread of its own per interrupt object runs the
 * handler for each interrupt. */
#pragma once

#include <l4/sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct l4irq_t l4irq_t;

/* Attaches irqcap to a new thread that runs isr(data) for each interrupt,
 * at priority prio (a scheduler run request). Returns once the thread
 * receives; null when the thread or the attach fails. mode is kept. */
l4irq_t *l4irq_request_cap(l4_cap_idx_t irqcap, void (*isr)(void *), void *data, int prio,
                           unsigned mode);
/* Detaches the interrupt, ends the thread (after a handler that runs) and
 * frees the handle. 0, or -L4_EINVAL for a null handle. */
long l4irq_release(l4irq_t *irq);
/* The handler thread's capability (for tools and tests). */
l4_cap_idx_t l4irq_thread_cap(l4irq_t const *irq);

#ifdef __cplusplus
}
#endif
