/*
 * Turns the build's settings into values the server can use: the derivation constant as text, the
 * RSA modulus as bytes. Length and digits are checked while compiling, so decode_modulus needs no
 * error path.
 */
#include "seckey_settings.h"

#include <cstring>

namespace seckey {

namespace {

constexpr char kConstant[] = QVSECKEY_KDF_CONSTANT;
// The array size counts the terminating zero: 7 + 1.
static_assert(sizeof(kConstant) == 8, "the derivation constant has 7 characters");

constexpr char kModulusHex[] = QVSECKEY_RSA_MODULUS;
static_assert(sizeof(kModulusHex) == 2 * kRsaModulusSize + 1, "the modulus has 256 bytes");

constexpr int nibble(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

constexpr bool all_hex(char const *s) {
  for (; *s; ++s)
    if (nibble(*s) < 0) return false;
  return true;
}
static_assert(all_hex(kModulusHex), "the modulus is written in hexadecimal");

std::array<uint8_t, kRsaModulusSize> decode_modulus() {
  std::array<uint8_t, kRsaModulusSize> m{};
  // Two digits make one byte, high half first: "C5" gives 12 << 4 | 5 = 0xC5.
  for (unsigned i = 0; i < kRsaModulusSize; ++i)
    m[i] = uint8_t(nibble(kModulusHex[2 * i]) << 4 | nibble(kModulusHex[2 * i + 1]));
  return m;
}

}  // namespace

char const *derivation_constant() { return kConstant; }

std::array<uint8_t, kRsaModulusSize> const &builtin_rsa_modulus() {
  // Decoded once, at the first call; later calls return the same array.
  static std::array<uint8_t, kRsaModulusSize> const m = decode_modulus();
  return m;
}

}  // namespace seckey
