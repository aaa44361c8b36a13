/* Sleeping and time-out helpers. */
#pragma once

#include <l4/sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sleeps ms milliseconds (an IPC wait with that receive time-out). */
void l4_sleep(int ms);
void l4_usleep(int us);
/* The smallest relative time-out of at least us microseconds. */
l4_timeout_s l4util_micros2l4to(unsigned int us);

#ifdef __cplusplus
}
#endif
