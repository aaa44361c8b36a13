/*
 * Creates a kernel interrupt object, binds it to the given ICU line and hands it to libirq with
 * the handler; a step that fails after the slot is allocated releases it and returns null.
 */
#include "register_irq.h"

#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/icu.h>
#include <l4/sys/irq.h>

#include "gate_log.h"

namespace gate {

l4irq_t *register_irq(int irqnum, void (*handler)(void *), void *data, unsigned mode) {
  l4_cap_idx_t irq = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(irq)) {
    GATE_ERR("failed to allocate irq cap\n");
    return nullptr;
  }
  long err = l4_error(l4_factory_create_irq(L4RE_FACTORY_CAP, irq));
  if (err < 0) {
    GATE_ERR("failed(%d) to create irq object\n", int(err));
    l4re_util_cap_free_um(irq);
    return nullptr;
  }
  l4_cap_idx_t icu = l4re_env_get_cap("icu");
  if (l4_is_invalid_cap(icu)) {
    GATE_ERR("failed to get icu cap\n");
    l4re_util_cap_free_um(irq);
    return nullptr;
  }
  err = l4_error(l4_icu_bind(icu, unsigned(irqnum), irq));
  if (err < 0) {
    GATE_ERR("failed(%d) to create irq object\n", int(err));
    l4re_util_cap_free_um(irq);
    return nullptr;
  }
  // On success the slot is kept: the interrupt object has to live as long as the returned handle
  // is in use.
  l4irq_t *h = l4irq_request_cap(irq, handler, data, 0xFF, mode);
  if (!h) {
    GATE_ERR("failed to request_irq\n");
    l4re_util_cap_free_um(irq);
  }
  return h;
}

}  // namespace gate
