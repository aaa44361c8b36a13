/* Interrupt controller protocol (-1 on an icu gate): bind an interrupt
 * object to a line, unbind it, ask the number of lines. Simulated devices
 * raise a line with L4_ICU_OP_RAISE. */
#pragma once

#include <l4/sys/ipc.h>

#ifdef __cplusplus
extern "C" {
#endif

enum L4_icu_ops {
  L4_ICU_OP_BIND = 0,
  L4_ICU_OP_UNBIND = 1,
  L4_ICU_OP_INFO = 2,
  L4_ICU_OP_RAISE = 0x100,
};

l4_msgtag_t l4_icu_bind(l4_cap_idx_t icu, unsigned irqnum, l4_cap_idx_t irq);
l4_msgtag_t l4_icu_unbind(l4_cap_idx_t icu, unsigned irqnum, l4_cap_idx_t irq);
l4_msgtag_t l4_icu_raise(l4_cap_idx_t icu, unsigned irqnum);

#ifdef __cplusplus
}
#endif
