// Monitor calls through the kernel's VM object, created on first use and
// kept for the life of the task. Results are in the calling thread's
// message words 0-8.
#pragma once

#include <l4/sys/types.h>
#include <stdint.h>

namespace gate {

// 0 when the call reached the monitor, -1 when the VM object could not be
// made, -2 when the call to it failed.
int smc_call(uint32_t fid, uint32_t a, uint32_t b);

// Result word i (0-8) of this thread's last call.
uint32_t smc_word(unsigned i);
// Words i (low) and i + 1 (high) as one value.
uint64_t smc_u64(unsigned i);

}  // namespace gate
