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

// The driver's client TAs (test_drv_client under two UUIDs): the lender,
// and one that opens its driver session naming the lender.
uint8_t const kLender[16] = {1, 2, 3, 4, 5, 6, 7, 8, 0x99, 10, 11, 12, 13, 14, 15, 0x92};
uint8_t const kImpostor[16] = {1, 2, 3, 4, 5, 6, 7, 8, 0x99, 10, 11, 12, 13, 14, 15, 0x93};
// The lender's two pages (attached from a dataspace, so they can be lent),
// the pattern they hold, and the 0x100 bytes across their page end that
// the driver maps.
constexpr uint32_t kLendPages = 0x2e000000;
constexpr uint32_t kLendSize = 0x2000;
constexpr uint32_t kLendAt = kLendPages + 0x1000 - 0x10;
constexpr uint32_t kLendBytes = 0x100;
inline uint8_t lent_byte(uint32_t address) { return uint8_t(address * 7 + 0x31); }

// Commands of test_drv_client (p0 value input, p1 and p2 value outputs).
enum : uint32_t {
  // p0.a 0: lend its own pages, 1: name the lender. Opens a driver session
  // for that client and has the driver map kLendAt. p1 = {open result,
  // invoke result}, p2.a = the driver's value.
  kClientDrive = 1,
  // p1.a = how many of the kLendBytes bytes at kLendAt differ from the
  // pattern.
  kClientChanged = 2,
};

}  // namespace drv_e2e
