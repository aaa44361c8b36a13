/* The boot configuration word every TEE task can read: bits 2-4 the log
 * threshold, bit 29 log encryption available, bits 30-31 driver framework.
 * The kernel keeps it at a fixed address that cannot be mapped here, so it
 * is read through this accessor. */
#pragma once

#include <l4/sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  TEE_BOOT_FLAGS_LOG_ENC = 0x20000000u,
  TEE_BOOT_FLAGS_DRV_TRACE = 0x40000000u,
  TEE_BOOT_FLAGS_DEBUG = 0x80000000u,
};

l4_uint32_t tee_boot_flags_read(void);

/* The kernel's side: fills the word (the launcher takes it from the setting
 * L4RE_BOOT_FLAGS of a task's environment). */
void l4host_set_boot_flags(l4_uint32_t value);

#ifdef __cplusplus
}
#endif
