/* The kernel info page: one read-only page every task sees. TEE code reads
 * the clock and the platform policy word of it. */
#pragma once

#include <l4/sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef l4_uint64_t l4_cpu_time_t;

enum {
  L4_KERNEL_INFO_MAGIC = 0x4BE6344CU, /* "L4µK" */
  L4_KIP_SIZE = 4096,
  L4_KIP_CLOCK_OFFSET = 0xA0,  /* 64 bits: microseconds */
  L4_KIP_POLICY_OFFSET = 0x13C, /* 32 bits: platform policy word */
  /* Policy bits: efuse status disabled; anti-rollback counter check on. */
  L4_KIP_POLICY_EFUSE_DISABLED = 0x4000,
  L4_KIP_POLICY_ARB_CHECK = 0xC0,
};

typedef struct l4_kernel_info_t {
  l4_uint32_t magic;
  l4_uint32_t version;
  l4_uint8_t reserved0[L4_KIP_CLOCK_OFFSET - 8];
  l4_uint64_t clock;
  l4_uint8_t reserved1[L4_KIP_POLICY_OFFSET - L4_KIP_CLOCK_OFFSET - 8];
  l4_uint32_t policy;
  l4_uint8_t reserved2[L4_KIP_SIZE - L4_KIP_POLICY_OFFSET - 4];
} l4_kernel_info_t;

#ifdef __cplusplus
static_assert(sizeof(l4_kernel_info_t) == L4_KIP_SIZE, "one page");
static_assert(__builtin_offsetof(l4_kernel_info_t, clock) == L4_KIP_CLOCK_OFFSET, "clock offset");
static_assert(__builtin_offsetof(l4_kernel_info_t, policy) == L4_KIP_POLICY_OFFSET, "policy offset");
#endif

/* The task's kernel info page. Its clock word is brought up to date by
 * every call of l4re_kip() and l4_kip_clock(): the host has no kernel that
 * writes it on every tick. */
l4_kernel_info_t *l4re_kip(void);
/* Microseconds of the kernel clock: the host's monotonic clock, which never
 * goes back and does not follow changes of the wall-clock time. */
l4_cpu_time_t l4_kip_clock(l4_kernel_info_t const *kip);

/* The kernel's side: sets the policy word of this task's page (a task
 * started afterwards gets it through the setting L4RE_KIP_POLICY). */
void l4host_set_kip_policy(l4_uint32_t value);

#ifdef __cplusplus
}
#endif
