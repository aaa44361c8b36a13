// Hex text to bytes and back, for tests.
#ifndef QV_CRYPTO_TESTING_HEX_H
#define QV_CRYPTO_TESTING_HEX_H

#include <stdint.h>

#include <string>
#include <vector>

namespace qv::testing {

using Bytes = std::vector<uint8_t>;

// Accepts upper and lower case; an odd length or a non-hex character aborts
// the test run (a broken vector file is not a passing test).
Bytes FromHex(const std::string &hex);
std::string ToHex(const uint8_t *p, size_t n);
inline std::string ToHex(const Bytes &b) { return ToHex(b.data(), b.size()); }

}  // namespace qv::testing

#endif
