/* Secure-monitor calls by 32-bit function identifier (host stand-in; see
 * README.md). C-callable so that the TEE services can share it. */
#ifndef QV_SECURE_MONITOR_H
#define QV_SECURE_MONITOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Function identifiers. */
#define SMC_GET_ENTROPY 0xB2000032u /* out: r[4] = 32 random bits */

/* Status in r[0] on return. */
#define SMC_RET_SUCCESS 0u
#define SMC_RET_UNKNOWN 0xFFFFFFFFu /* no such function */
#define SMC_RET_FAILED 0xFFFFFFFEu  /* the function could not be carried out */

typedef struct {
  uint32_t r[8]; /* in: r[0] function identifier, r[1..7] arguments;
                    out: r[0] status, r[1..7] results */
} secure_monitor_regs;

/* Issues one call; returns the status that is also left in regs->r[0]. */
uint32_t secure_monitor_call(secure_monitor_regs *regs);

/* The test seam (scripted failures) is in secure_monitor_testing.h. */

#ifdef __cplusplus
}
#endif

#endif
