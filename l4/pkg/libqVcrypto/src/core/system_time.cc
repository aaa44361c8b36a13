/*
 * Copies the time library's record into SystemTime; a nonzero status gives -1 and zeroed fields.
 */
#include "core/system_time.h"

#include <qv_time.h>

namespace qv {

int PortGetSystemTime(SystemTime *out) {
  qv_time_record now{};
  if (GetSystemTime(&now) != 0) {
    *out = SystemTime{0, 0};
    return -1;
  }
  out->sec = now.seconds;
  out->msec = now.millis;
  return 0;
}

}  // namespace qv
