/*
 * Loads the process-wide tunables from system properties and hands out copies of them. A read
 * starts from the struct's defaults, lets a property replace its field only if the parsed value
 * passes that field's accept rule, then publishes the finished struct in one assignment under the
 * mutex. Readers copy under the same mutex, so they get one complete set, never a mix of two
 * reads.
 */
#include "sf_cpu_tunables.h"

#include <stdlib.h>

#include <mutex>
#include <string>

#include <cutils/properties.h>

namespace android {

namespace {

std::mutex gTunablesMutex;
SfCpuTunables gTunables;

// Each rule other than kAlways rejects the fallback it is paired with below, so an unset property
// leaves the default in place.
enum class Accept { kAlways, kNonNegative, kBelowOne, kNonZero, kNotMinusOne };

template <typename T>
void readTunable(const std::string& name, const char* fallback, Accept accept, T* value) {
  char text[PROPERTY_VALUE_MAX];
  property_get(name.c_str(), text, fallback);
  // Text that does not start with a number gives 0, which only kNonZero rejects.
  const int read = atoi(text);
  bool take = false;
  switch (accept) {
    case Accept::kAlways: take = true; break;
    case Accept::kNonNegative: take = read >= 0; break;
    case Accept::kBelowOne: take = read < 1; break;
    case Accept::kNonZero: take = read != 0; break;
    case Accept::kNotMinusOne: take = read != -1; break;
  }
  if (take) *value = read;
}

}  // namespace

SfCpuTunables sfCpuTunables() {
  std::lock_guard<std::mutex> lock(gTunablesMutex);
  return gTunables;
}

void readSfCpuTunables() {
  // Starting from defaults, not from gTunables, makes a property cleared since the last read fall
  // back to its default.
  SfCpuTunables t;
  constexpr char p[] = "vendor.debug.sf.cpupolicy.";
  auto name = [&](const char* leaf) { return std::string(p) + leaf; };
  readTunable(name("log"), "1", Accept::kAlways, &t.log);
  readTunable(name("upbound_uclamp_min"), "-1", Accept::kNonNegative, &t.upboundUclampMin);
  readTunable(name("lowbound_uclamp_min"), "-1", Accept::kNonNegative, &t.lowboundUclampMin);
  readTunable(name("min_90"), "-1", Accept::kNonNegative, &t.min90);
  readTunable(name("min_60"), "-1", Accept::kNonNegative, &t.min60);
  readTunable(name("min_60_vxl"), "-1", Accept::kNonNegative, &t.min60Vxl);
  readTunable(name("min_30_vxl"), "-1", Accept::kNonNegative, &t.min30Vxl);
  readTunable(name("min_boost"), "-1", Accept::kNonNegative, &t.minBoost);
  readTunable(name("max_correct_offset"), "-1", Accept::kNonNegative, &t.maxCorrectOffset);
  // Negative offsets are valid here, so 1 stands for unset instead of -1.
  readTunable(name("min_correct_offset"), "1", Accept::kBelowOne, &t.minCorrectOffset);
  readTunable(name("min_correct_offsetb"), "1", Accept::kBelowOne, &t.minCorrectOffsetB);
  readTunable(name("down_power_factor"), "0", Accept::kNonZero, &t.downPowerFactor);
  readTunable(name("up_power_factor"), "0", Accept::kNonZero, &t.upPowerFactor);
  readTunable(name("cpu_time"), "-1", Accept::kNotMinusOne, &t.cpuTime);
  readTunable(name("hw_time_ignore"), "0", Accept::kNonZero, &t.hwTimeIgnore);
  readTunable(name("sf_only"), "-1", Accept::kNotMinusOne, &t.sfOnly);
  readTunable(name("sf_cpu_thres"), "-1", Accept::kNotMinusOne, &t.sfCpuThres);
  std::lock_guard<std::mutex> lock(gTunablesMutex);
  gTunables = t;
}

}  // namespace android
