// Build type from "ro.build.type" (eng, userdebug, user); a customer build
// is marked by "ro.vendor.oxu.customer" reading "1".
#include <string>

#include "liboxd.h"
#include "liboxd_priv.h"

namespace {

bool BuildTypeIs(const char* type) { return liboxd::Property("ro.build.type", "user") == type; }

}  // namespace

extern "C" int oxu_load_is_eng_built(void) { return BuildTypeIs("eng"); }
extern "C" int oxu_load_is_userdebug_built(void) { return BuildTypeIs("userdebug"); }
extern "C" int oxu_load_is_user_built(void) { return BuildTypeIs("user"); }
extern "C" int oxu_load_is_customer_built(void) {
  return liboxd::Property("ro.vendor.oxu.customer", "0") == "1";
}
