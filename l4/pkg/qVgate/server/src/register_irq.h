// Binds the gate's notification interrupt to a handler run on the
// interrupt library's thread.
#pragma once

#include <l4/irq/irq.h>

namespace gate {

// The libirq handle, or null (each failure is logged).
l4irq_t *register_irq(int irqnum, void (*handler)(void *), void *data, unsigned mode);

}  // namespace gate
