/* Levelled log lines of at most 511 characters whose argument values can be
 * encrypted one by one (libqVlog). Error lines begin "[%s:%d/%s]<err>%s". */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero switches value encryption off for the whole task. */
extern uint32_t __quiloft_disable_log_enc_flag;

/* Returns the number of characters printed (0 for a dropped line). */
int qv_pf_log_msg(unsigned level, const char *fmt, ...);

#ifdef __cplusplus
}
#endif
