#include "core/system_time.h"

#include <time.h>

namespace qv {

int PortGetSystemTime(SystemTime *out) {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
    *out = SystemTime{0, 0};
    return -1;
  }
  out->sec = static_cast<uint32_t>(ts.tv_sec);
  out->msec = static_cast<uint32_t>(ts.tv_nsec / 1000000);
  return 0;
}

}  // namespace qv
