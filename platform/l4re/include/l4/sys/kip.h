/* The kernel info page: what TEE code reads of it is the clock. */
#pragma once

#include <l4/sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef l4_uint64_t l4_cpu_time_t;

typedef struct l4_kernel_info_t {
  l4_uint32_t magic; /* "L4µK" */
  l4_uint32_t version;
} l4_kernel_info_t;

enum { L4_KERNEL_INFO_MAGIC = 0x4BE6344CU };

/* The task's kernel info page. */
l4_kernel_info_t *l4re_kip(void);
/* Microseconds of the kernel clock: the host's monotonic clock, which never
 * goes back and does not follow changes of the wall-clock time. */
l4_cpu_time_t l4_kip_clock(l4_kernel_info_t const *kip);

#ifdef __cplusplus
}
#endif
