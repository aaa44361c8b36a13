// Build-time settings of the key server (CMake cache variables of the same
// names): the derivation constant and the built-in RSA public key.
#pragma once

#include <stdint.h>

#include <array>

namespace seckey {

enum : uint32_t {
  kRsaModulusSize = 256,
  kRsaExponent = 0x00010001,
};

// The 7-character derivation constant; only its first six bytes are used.
char const *derivation_constant();
// The built-in RSA-2048 modulus, big-endian.
std::array<uint8_t, kRsaModulusSize> const &builtin_rsa_modulus();

}  // namespace seckey
