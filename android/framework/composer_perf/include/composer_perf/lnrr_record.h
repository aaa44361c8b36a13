// The record both frame-tracking commands pass to "/proc/perfmgr/lnrr_ioctl".
#ifndef COMPOSER_PERF_LNRR_RECORD_H_
#define COMPOSER_PERF_LNRR_RECORD_H_

#include <linux/ioctl.h>
#include <stdint.h>

#include <cstddef>

namespace android {

inline constexpr char kLnrrNode[] = "/proc/perfmgr/lnrr_ioctl";
inline constexpr int kLnrrMaxDeps = 5;

struct LnrrRecord {
  int32_t pid;
  int32_t reserved0;
  int64_t reserved1;
  int64_t frameId;
  int64_t cpuTime;    // out (end query): CPU time of the frame, ns
  int32_t area;       // out (end query): work area, driver's unit
  int32_t depCount;   // in: capacity of depList; out: dependency threads
  uint64_t depList;   // in: address of kLnrrMaxDeps int32_t thread ids, or 0
};
static_assert(sizeof(LnrrRecord) == 48);
static_assert(offsetof(LnrrRecord, frameId) == 16);
static_assert(offsetof(LnrrRecord, cpuTime) == 24);
static_assert(offsetof(LnrrRecord, area) == 32);
static_assert(offsetof(LnrrRecord, depCount) == 36);
static_assert(offsetof(LnrrRecord, depList) == 40);

inline constexpr unsigned long kLnrrFrameStart = _IOW('g', 1, LnrrRecord);
inline constexpr unsigned long kLnrrFrameEnd = _IOW('g', 2, LnrrRecord);
static_assert(kLnrrFrameStart == 0x40306701);
static_assert(kLnrrFrameEnd == 0x40306702);

}  // namespace android

#endif  // COMPOSER_PERF_LNRR_RECORD_H_
