// For test peers that print bytes as hexadecimal text and read them back
// from their scripts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace nw_test {

inline std::string hex(uint8_t const *p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// Pairs of hexadecimal digits; a last odd digit is ignored.
inline std::vector<uint8_t> unhex(std::string const &s) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i + 1 < s.size(); i += 2) v.push_back(uint8_t(std::strtoul(s.substr(i, 2).c_str(), nullptr, 16)));
  return v;
}

}  // namespace nw_test
