#include "give_up_setting.h"

#include <cstdlib>

long give_up_ms_setting() {
  constexpr long kDefault = 60000, kMost = 3600000;
  char const *text = std::getenv("NW_GIVE_UP_MS");
  if (!text || !*text) return kDefault;
  char *end = nullptr;
  long v = std::strtol(text, &end, 10);
  return *end == '\0' && v >= 1 && v <= kMost ? v : kDefault;
}
