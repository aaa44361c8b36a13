// The log threshold: bits 2-4 of the boot flags word.
#pragma once

#include <l4/sys/boot_flags.h>

static inline unsigned log_threshold_from(l4_uint32_t flags) { return ((flags & 0xFFu) >> 2) & 7u; }
