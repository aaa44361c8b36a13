#include <android_properties/property_store.h>

#include <cctype>

namespace qv_android {

bool IsValidPropertyName(std::string_view name) {
  // 255 is the longest file name; the segment rules keep "." and ".." and
  // hidden store files (".serial", ".tmp...") out of the name space.
  if (name.empty() || name.size() > 255 || name.front() == '.' || name.back() == '.') {
    return false;
  }
  char previous = 0;
  for (char c : name) {
    if (c == '.') {
      if (previous == '.') return false;
    } else if (c != '_' && c != '-' && c != '@' && c != ':' &&
               !std::isalnum(static_cast<unsigned char>(c))) {
      return false;
    }
    previous = c;
  }
  return true;
}

}  // namespace qv_android
