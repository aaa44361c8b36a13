// Time functions of the port.
#include "core/system_time.h"
#include "ps_platform.h"

extern "C" int32_t psGetTime(psTime_t *t) {
  qv::SystemTime now;
  if (qv::PortGetSystemTime(&now) != 0) return -1;
  const auto sec = static_cast<int32_t>(now.sec);
  if (t != nullptr) {
    t->sec = sec;
    t->usec = static_cast<int32_t>(now.msec * 1000);
  }
  return sec;
}

extern "C" int32_t psDiffMsecs(psTime_t then, psTime_t now) {
  // Computed in 64 bits so that far-apart records do not overflow on the way.
  int64_t sec = int64_t(now.sec) - then.sec;
  int64_t usec = int64_t(now.usec) - then.usec;
  if (now.usec < then.usec) {
    sec -= 1;
    usec += 1000000;
  }
  return static_cast<int32_t>(sec * 1000 + usec / 1000);
}

extern "C" int osdepTimeOpen(void) { return 0; }
extern "C" void osdepTimeClose(void) {}
