/*
 * Reads a system property as a string, with a fallback when unset or empty.
 */
#include <cutils/properties.h>

#include "liboxd_priv.h"

namespace liboxd {

std::string Property(const char* key, const char* fallback) {
  char value[PROPERTY_VALUE_MAX] = {};
  if (property_get(key, value, "") <= 0) return fallback;
  return value;
}

}  // namespace liboxd
