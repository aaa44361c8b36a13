// The monotonic clock of the port: GetSystemTime of the time client
// library (libqVtime).
#ifndef QV_CRYPTO_SYSTEM_TIME_H
#define QV_CRYPTO_SYSTEM_TIME_H

#include <stdint.h>

namespace qv {

struct SystemTime {
  uint32_t sec;
  uint32_t msec; /* 0 to 999 */
};

// 0, or -1 with both fields 0.
int PortGetSystemTime(SystemTime *out);

}  // namespace qv

#endif
