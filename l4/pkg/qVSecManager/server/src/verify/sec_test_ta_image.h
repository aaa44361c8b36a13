// Test images of other TAs: the build's unsigned TA image with the UUID of
// its configuration record replaced, ready for the signing helper. The
// record is found by its own bytes (type 0xE0, size 76, version 2 and the
// UUID at offset 28), not through the code under test.
#ifndef QV_SEC_TEST_TA_IMAGE_H
#define QV_SEC_TEST_TA_IMAGE_H

#include <stdint.h>

#include <string>
#include <vector>

namespace sec_test {

// The 16 bytes of a UUID given as 32 hex digits, as a record holds them
// (time-low, time-mid and time-high-and-version little-endian).
std::vector<uint8_t> record_uuid_bytes(const std::string &text);

// image with every version-2 configuration record naming `from` changed to
// name `to` (the record and, in a build with debug information, its copy
// there); empty when there is none.
std::vector<uint8_t> with_record_uuid(const std::vector<uint8_t> &image, const std::string &from,
                                      const std::string &to);

}  // namespace sec_test

#endif
