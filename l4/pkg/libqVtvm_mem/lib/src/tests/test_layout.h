// The simulated physical memory the mapping tests register.
#pragma once

#include <l4/sys/types.h>

namespace worldmem_test {

constexpr l4_uint64_t kSecure = 0x10000000;  // 16 KiB, secure
constexpr l4_uint64_t kSecureSize = 0x4000;
constexpr l4_uint64_t kNormal = 0x20000000;  // 16 KiB, normal world
constexpr l4_uint64_t kNormalSize = 0x4000;
constexpr l4_uint64_t kHigh = 0x1F00000000ULL;  // high word 31, normal world
constexpr l4_uint64_t kHighSize = 0x1000;
constexpr l4_uint64_t kChunk = 0x2000000;       // 32 MiB
constexpr l4_uint64_t kBig = 0x48000000;        // two chunks, secure
constexpr l4_uint64_t kGappy = 0x40000000;      // chunks 0 and 2 only

// What the test writes before the task runs, and the task after.
inline l4_uint8_t before(l4_uint64_t pa) { return l4_uint8_t((pa >> 4) ^ 0x5A); }
inline l4_uint8_t after(l4_uint64_t pa) { return l4_uint8_t((pa >> 4) ^ 0xA5); }

}  // namespace worldmem_test
