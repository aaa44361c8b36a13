/*
 * Finds the core architecture for an ELF machine number, 183 or 62.
 */
#include "core_arch.h"

#include <initializer_list>

const oxd_core_arch* oxd_core_arch_of(uint16_t machine) {
  for (const oxd_core_arch* arch : {&kCoreArchArm64, &kCoreArchX86_64}) {
    if (arch->machine == machine) return arch;
  }
  return nullptr;
}
