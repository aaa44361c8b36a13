// Engine policy queries, all from properties.
#include <cstdlib>
#include <string>

#include "liboxd.h"
#include "liboxd_priv.h"

namespace {

int NumberProperty(const char* key, int fallback) {
  std::string value = liboxd::Property(key, "");
  if (value.empty()) return fallback;
  char* end = nullptr;
  long number = std::strtol(value.c_str(), &end, 10);
  return (end && *end == '\0') ? static_cast<int>(number) : fallback;
}

}  // namespace

// Mode 1 on eng builds, 2 on userdebug, 3 otherwise, unless the mode
// property says another.
extern "C" int oxu_get_mode(void) {
  int fallback = oxu_load_is_eng_built() ? 1 : oxu_load_is_userdebug_built() ? 2 : 3;
  return NumberProperty("persist.vendor.qrn.oxu.mode", fallback);
}

extern "C" int oxd_dynamic_security_check(void) {
  return NumberProperty("persist.vendor.oxu.security_check", 1) != 0;
}

extern "C" int oxd_dynamic_coredump(void) {
  return NumberProperty("persist.vendor.oxu.dynamic_coredump", 0) != 0;
}

extern "C" int is_convert_64(void) { return sizeof(void*) == 8; }

extern "C" int is_mp(void) { return NumberProperty("ro.vendor.oxu.mp", 0) != 0; }
