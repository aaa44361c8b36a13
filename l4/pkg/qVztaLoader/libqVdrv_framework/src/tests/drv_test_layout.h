// What the driver framework tests and their client stand-in agree on.
#pragma once

#include <stdint.h>

namespace drv_test {

// The client TA's UUID, in the words "ta_manager" receives.
constexpr uint32_t kClientUuidWords[4] = {0x11c1e47a, 0x4c2b5d3e, 0x8a9b0c1d, 0x2e3f4051};

// The client's two pages lent through its user-map dataspace: below 4 GiB,
// as a client address travels in 32 bits.
constexpr unsigned long kClientPages = 0x2f000000;
constexpr unsigned long kClientSize = 0x2000;
inline uint8_t client_byte(unsigned long off) { return uint8_t(off * 7 + 0x31); }

// Test operation of the stand-in's "ta_manager": the byte at an offset of
// the lent pages (what the client sees after the driver wrote).
constexpr uint32_t kOpPeek = 0x100;

}  // namespace drv_test
