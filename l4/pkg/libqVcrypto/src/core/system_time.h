// The monotonic clock of the port. On the device it is GetSystemTime of the
// time client library; until that library is in the tree this is the host
// clock behind the same contract.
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
