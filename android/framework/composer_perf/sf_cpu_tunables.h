// Process-wide tunables of the compositor CPU policy, read from
// "vendor.debug.sf.cpupolicy.*" by every policy constructor.
#ifndef COMPOSER_PERF_SF_CPU_TUNABLES_H_
#define COMPOSER_PERF_SF_CPU_TUNABLES_H_

#include <stdint.h>

namespace android {

struct SfCpuTunables {
  int32_t log = 1;
  int32_t upboundUclampMin = 380;
  int32_t lowboundUclampMin = 70;
  int32_t min90 = 55;
  int32_t min60 = 40;
  int32_t min60Vxl = 70;
  int32_t min30Vxl = 70;
  int32_t minBoost = 140;
  int32_t maxCorrectOffset = 120;
  int32_t minCorrectOffset = 0;
  int32_t minCorrectOffsetB = -80;
  int32_t downPowerFactor = -2;
  int32_t upPowerFactor = -2;
  int32_t cpuTime = 1;
  int64_t hwTimeIgnore = 0;
  int32_t sfOnly = 1;
  int32_t sfCpuThres = 250;
};

// A copy of the tunables in force. They are process-wide: a policy
// constructor replaces them while other policies' threads read them.
SfCpuTunables sfCpuTunables();
// Re-reads every property into sfCpuTunables().
void readSfCpuTunables();

}  // namespace android

#endif  // COMPOSER_PERF_SF_CPU_TUNABLES_H_
