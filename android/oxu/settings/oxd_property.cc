#include "oxd_property.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <cutils/properties.h>
#include <sys/system_properties.h>

std::string oxd_property(const char* name, const char* fallback) {
  // Read through the callback, which hands over the whole value: a ro.*
  // value (a list of programs, a path) may be longer than the fixed-size
  // calls' 91 characters, and a cut list would drop its last entries.
  const prop_info* info = __system_property_find(name);
  if (info == nullptr) return fallback;
  std::string value;
  __system_property_read_callback(
      info,
      [](void* cookie, const char*, const char* text, uint32_t) {
        *static_cast<std::string*>(cookie) = text;
      },
      &value);
  if (value.empty()) return fallback;
  return value;
}

std::optional<int> oxd_leading_int(const std::string& text) {
  const char* start = text.c_str();
  while (*start == ' ' || *start == '\t') ++start;
  char* end = nullptr;
  errno = 0;
  long value = strtol(start, &end, 10);
  if (end == start || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<int> oxd_property_int(const char* name) {
  std::string value = oxd_property(name, "");
  if (value.empty()) return std::nullopt;
  std::optional<int> number = oxd_leading_int(value);
  if (!number) return std::nullopt;
  // The whole value must be the number: "3x" is not a mode.
  std::string formatted = std::to_string(*number);
  if (value != formatted && value != "+" + formatted) return std::nullopt;
  return number;
}

bool oxd_property_set_int(const char* name, int value) {
  return property_set(name, std::to_string(value).c_str()) == 0;
}
