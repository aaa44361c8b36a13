/*
 * Turns hex text into bytes and bytes into lower-case hex. Decoding goes through Nibble two
 * characters at a time and aborts with the offending text on stderr.
 */
#include "hex.h"

#include <stdio.h>
#include <stdlib.h>

namespace qv::testing {

namespace {

// The value 0 to 15 of one digit, or -1, which FromHex takes as bad input.
int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Bytes FromHex(const std::string &hex) {
  if (hex.size() % 2 != 0) {
    fprintf(stderr, "odd hex length: %s\n", hex.c_str());
    abort();
  }
  Bytes out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = Nibble(hex[2 * i]), lo = Nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      fprintf(stderr, "bad hex: %s\n", hex.c_str());
      abort();
    }
    // The first digit is the high half: "3c" gives 3 << 4 | 12 = 60.
    out[i] = uint8_t(hi << 4 | lo);
  }
  return out;
}

std::string ToHex(const uint8_t *p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[p[i] >> 4]);
    s.push_back(kDigits[p[i] & 15]);
  }
  return s;
}

}  // namespace qv::testing
