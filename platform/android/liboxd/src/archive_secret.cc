// Password of the protected archive entries. It is a setting: the property
// "ro.vendor.oxu.db_secret" when set, else the value this stand-in is built
// with (a test value, see README). It is never logged.
#include <cstring>
#include <string>

#include "liboxd.h"
#include "liboxd_priv.h"

#ifndef LIBOXD_TEST_ARCHIVE_SECRET
#error "LIBOXD_TEST_ARCHIVE_SECRET must be set by the build"
#endif

extern "C" char ox_db_xx_secret[65];
char ox_db_xx_secret[65];

namespace {

__attribute__((constructor)) void LoadArchiveSecret() {
  std::string secret = liboxd::Property("ro.vendor.oxu.db_secret", LIBOXD_TEST_ARCHIVE_SECRET);
  strncpy(ox_db_xx_secret, secret.c_str(), sizeof(ox_db_xx_secret) - 1);
}

}  // namespace
