// Whether the CPU has AES instructions the library can use. The code that
// uses them is per architecture (aes_hw_x86.cc, aes_hw_arm.cc); elsewhere
// the answer is no and the table path runs.
#include "crypto/symmetric/aes_hw.h"

#if defined(__arm__)
#include <sys/auxv.h>
#endif

namespace qv::aes {

#if defined(__x86_64__)

bool HaveAesInstructions() {
  static const bool have = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
  return have;
}

#elif defined(__arm__)

// The kernel's AArch32 capability bits (glibc's <sys/auxv.h> lacks the
// second word's names). The AES instructions are Advanced SIMD ones.
#ifndef HWCAP_ARM_NEON
#define HWCAP_ARM_NEON (1UL << 12)
#endif
#ifndef HWCAP2_AES
#define HWCAP2_AES (1UL << 0)
#endif

bool HaveAesInstructions() {
  static const bool have = (getauxval(AT_HWCAP) & HWCAP_ARM_NEON) != 0 &&
                           (getauxval(AT_HWCAP2) & HWCAP2_AES) != 0;
  return have;
}

#else

bool HaveAesInstructions() { return false; }
void HwCbcDecryptBlocks(const psAesKey_t *, uint8_t *, const uint8_t *, uint8_t *, size_t) {}
void HwInvertSchedule(uint32_t *, const uint32_t *, int) {}
void HwEncryptBlock(const psAesKey_t *, const uint8_t *, uint8_t *) {}
void HwDecryptBlock(const psAesKey_t *, const uint8_t *, uint8_t *) {}
void HwCtrXorBlocks(const psAesKey_t *, uint8_t *, const uint8_t *, uint8_t *, size_t, uint8_t *) {}

#endif

}  // namespace qv::aes
