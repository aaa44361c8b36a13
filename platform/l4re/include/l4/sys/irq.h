/* Interrupt objects (protocol -1). An interrupt attached to a thread with a
 * label reaches it as a message with that label; triggers that arrive
 * while one message is pending coalesce into it. */
#pragma once

#include <l4/sys/ipc.h>

#ifdef __cplusplus
extern "C" {
#endif

enum L4_irq_ops {
  L4_IRQ_OP_ATTACH = 1,
  L4_IRQ_OP_TRIGGER = 2,
  L4_IRQ_OP_DETACH = 3,
  L4_IRQ_OP_UNMASK = 4,
};

/* Factory: word 0 of a request that creates an interrupt object. */
enum { L4_FACTORY_IRQ = -1 };

l4_msgtag_t l4_factory_create_irq(l4_cap_idx_t factory, l4_cap_idx_t irq);
l4_msgtag_t l4_irq_attach(l4_cap_idx_t irq, l4_umword_t label, l4_cap_idx_t thread);
l4_msgtag_t l4_irq_detach(l4_cap_idx_t irq);
/* Sends without waiting: the result says only whether the object exists. */
l4_msgtag_t l4_irq_trigger(l4_cap_idx_t irq);
l4_msgtag_t l4_irq_unmask(l4_cap_idx_t irq);
/* Waits for the interrupt's next message on the calling thread. */
l4_msgtag_t l4_irq_receive(l4_cap_idx_t irq, l4_timeout_t to);

#ifdef __cplusplus
}
#endif
