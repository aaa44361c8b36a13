// The cutils property calls declared by Debian's <cutils/properties.h>,
// which Debian's libcutils leaves undefined on the host.
#include <cutils/properties.h>

#include <android_properties/property_store.h>
#include <inttypes.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Opens the store anew on each call, so a changed root variable takes effect at once. A null key,
// a missing store and an unset property all give nullopt.
std::optional<std::string> Lookup(const char* key) {
  auto store = qv_android::PropertyStore::FromEnvironment();
  if (!store || key == nullptr) return std::nullopt;
  return store->Get(key);
}

// Base 0 lets the text pick its base: "0x10" is 16 and "010" is 8. Text after the digits is
// ignored, so "12abc" gives 12, while a number outside lower..upper gives the default instead of
// being clamped.
template <typename T>
T GetInteger(const char* key, T default_value, intmax_t lower, intmax_t upper) {
  auto v = Lookup(key);
  if (!v || v->empty()) return default_value;
  // strtoimax reports overflow through errno but does not clear it on success, so a stale ERANGE
  // would reject a good number.
  errno = 0;
  char* end = nullptr;
  intmax_t n = strtoimax(v->c_str(), &end, 0);
  if (errno == ERANGE || end == v->c_str() || n < lower || n > upper) return default_value;
  return static_cast<T>(n);
}

}  // namespace

extern "C" {

int property_get(const char* key, char* value, const char* default_value) {
  int len = __system_property_get(key, value);
  // Unset and empty both have length 0, so an empty property also yields the default.
  if (len > 0) return len;
  if (default_value == nullptr) {
    value[0] = '\0';
    return 0;
  }
  len = static_cast<int>(strnlen(default_value, PROPERTY_VALUE_MAX - 1));
  memcpy(value, default_value, static_cast<size_t>(len));
  value[len] = '\0';
  return len;
}

int8_t property_get_bool(const char* key, int8_t default_value) {
  auto v = Lookup(key);
  if (!v) return default_value;
  for (const char* yes : {"1", "true", "y", "yes", "on"}) {
    // The match is exact and case-sensitive: "on " with a trailing blank falls through to the
    // default.
    if (*v == yes) return 1;
  }
  for (const char* no : {"0", "false", "n", "no", "off"}) {
    if (*v == no) return 0;
  }
  return default_value;
}

int64_t property_get_int64(const char* key, int64_t default_value) {
  return GetInteger<int64_t>(key, default_value, INT64_MIN, INT64_MAX);
}

int32_t property_get_int32(const char* key, int32_t default_value) {
  return GetInteger<int32_t>(key, default_value, INT32_MIN, INT32_MAX);
}

int property_set(const char* key, const char* value) {
  return __system_property_set(key, value);
}

int property_list(void (*propfn)(const char* key, const char* value, void* cookie),
                  void* cookie) {
  auto store = qv_android::PropertyStore::FromEnvironment();
  if (!store || propfn == nullptr) return -1;
  store->ForEach([&](const std::string& name, const std::string& value) {
    propfn(name.c_str(), value.c_str(), cookie);
  });
  return 0;
}

}  // extern "C"
