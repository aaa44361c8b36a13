#include "give_up_setting.h"

#include <cstdlib>

long give_up_ms_setting(std::string *why) {
  constexpr long kDefault = 60000, kMost = 3600000;
  char const *text = std::getenv("NW_GIVE_UP_MS");
  if (!text) return kDefault;
  // Digits only (no sign, blank or suffix), read no further than past the
  // bound.
  long v = 0;
  bool ok = *text != '\0';
  for (char const *c = text; *c && ok; ++c) {
    ok = *c >= '0' && *c <= '9';
    if (ok) v = v * 10 + (*c - '0');
    ok = ok && v <= kMost;
  }
  if (ok && v >= 1) return v;
  *why = "NW_GIVE_UP_MS must be a number of milliseconds from 1 to " + std::to_string(kMost) + ", not \"" +
         std::string(text) + "\"";
  return 0;
}
