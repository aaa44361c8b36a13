// What the driver's end-to-end test and its normal-world client agree on.
#pragma once

#include <stdint.h>

namespace drv_e2e {

// The driver TA's built-in test UUID (its octets in order).
uint8_t const kDriver[16] = {1, 2, 3, 4, 5, 6, 7, 8, 0x99, 10, 11, 12, 13, 14, 15, 0x91};
// Where in the parameter pool the control buffer lies, and what it holds.
constexpr uint32_t kDciOffset = 0x8000;
constexpr char kRequest[] = "dci request 0123456789abcdef";
// Secure memory the test registers, which no normal-world command may map.
constexpr uint64_t kSecure = 0x18000000;
constexpr uint64_t kSecureSize = 0x100000;
// An address of the client TA (test_zta's image starts at its link address).
constexpr uint32_t kClientAddress = 0x10000;

}  // namespace drv_e2e
