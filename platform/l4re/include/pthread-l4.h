/* The kernel capability of a thread of this task. */
#pragma once

#include <l4/sys/types.h>
#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The thread's capability; L4_INVALID_CAP when no slot is free. */
l4_cap_idx_t pthread_getl4cap(pthread_t t);

#ifdef __cplusplus
}
#endif
