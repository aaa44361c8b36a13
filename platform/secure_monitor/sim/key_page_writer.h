// The key page the boot chain leaves for the TEE, as the simulator writes
// it: a boot record at offset 256 and a key record at 768 (little-endian),
// filled with fixed test values.
#pragma once

#include <stdint.h>

// Writes the page at pa of the simulated physical memory; false when the
// page cannot be mapped.
bool write_test_key_page(uint64_t pa);
