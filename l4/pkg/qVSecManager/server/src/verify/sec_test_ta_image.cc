/*
 * Rewrites the UUID inside a built TA image by searching for the configuration record's leading
 * bytes and the old UUID, both in the record's byte order.
 */
#include "sec_test_ta_image.h"

#include <algorithm>

namespace sec_test {

std::vector<uint8_t> record_uuid_bytes(const std::string &text) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i + 1 < text.size() && b.size() < 16; i += 2)
    b.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  // Text of fewer than 32 digits ends here with an empty result; digits after the 32nd are
  // ignored.
  if (b.size() != 16) return {};
  // 01020304 0506 0708 becomes 04 03 02 01, 06 05, 08 07; the last eight bytes keep their order.
  std::reverse(b.begin(), b.begin() + 4);
  std::reverse(b.begin() + 4, b.begin() + 6);
  std::reverse(b.begin() + 6, b.begin() + 8);
  return b;
}

std::vector<uint8_t> with_record_uuid(const std::vector<uint8_t> &image, const std::string &from,
                                      const std::string &to) {
  std::vector<uint8_t> head = {0xE0, 0, 0, 0, 76, 0, 0, 0, 2, 0, 0, 0};
  const std::vector<uint8_t> old_uuid = record_uuid_bytes(from), new_uuid = record_uuid_bytes(to);
  if (old_uuid.empty() || new_uuid.empty()) return {};
  // Every copy: a build with debug information holds the record's value
  // there too, as it would for a TA built for the other UUID.
  std::vector<uint8_t> out = image;
  size_t found = 0;
  for (auto it = out.begin(); (it = std::search(it, out.end(), head.begin(), head.end())) != out.end(); ++it) {
    const size_t pos = static_cast<size_t>(it - out.begin());
    // The UUID takes bytes 28 to 43 of the record, so 44 bytes must remain before it is compared.
    if (pos + 44 <= out.size() && std::equal(old_uuid.begin(), old_uuid.end(), out.begin() + pos + 28)) {
      std::copy(new_uuid.begin(), new_uuid.end(), out.begin() + pos + 28);
      ++found;
    }
  }
  if (found == 0) return {};
  return out;
}

}  // namespace sec_test
