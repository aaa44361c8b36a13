// Debian's host libbase keeps android::base properties in a map private to
// each process. These definitions come first in the lookup order of every
// program linked with this library (it is loaded before libbase), so Android
// code calling android::base::GetProperty and friends reaches the shared
// store like the C calls do.
#include <android-base/properties.h>
#include <android_properties/property_store.h>

namespace android {
namespace base {

std::string GetProperty(const std::string& key, const std::string& default_value) {
  auto store = qv_android::PropertyStore::FromEnvironment();
  std::optional<std::string> value;
  if (store) value = store->Get(key);
  return value && !value->empty() ? *value : default_value;
}

bool SetProperty(const std::string& key, const std::string& value) {
  auto store = qv_android::PropertyStore::FromEnvironment();
  return store && store->Set(key, value) == 0;
}

bool GetBoolProperty(const std::string& key, bool default_value) {
  std::string value = GetProperty(key, "");
  if (value == "1" || value == "y" || value == "yes" || value == "on" || value == "true") {
    return true;
  }
  if (value == "0" || value == "n" || value == "no" || value == "off" || value == "false") {
    return false;
  }
  return default_value;
}

}  // namespace base
}  // namespace android
